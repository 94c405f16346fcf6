// How a failed admin call is reported from a button or a list. A lost session is not: the
// browser is already on its way to the login page.
import { ElMessage } from 'element-plus'

export function showFailure(error) {
  if (error.status !== 401) ElMessage.error(error.message)
}

// One admin call made from a button: its failure becomes an error message, its success an
// optional one. Resolves to the call's answer, or undefined when it failed.
export async function request(call, { success } = {}) {
  try {
    const answer = await call()
    if (success) ElMessage.success(success)
    return answer ?? true
  } catch (e) {
    showFailure(e)
    return undefined
  }
}
