// How the console makes an admin call and reports its failure, so that no page keeps its own
// try/catch around one. A lost session is never reported here: the browser is already on its
// way to the login page.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'

export function showFailure(error) {
  if (error.status !== 401) ElMessage.error(error.message)
}

// One admin call made from a button: its failure goes to `onError` (an error message unless
// told otherwise), its success to an optional message. Resolves to the call's answer (true
// when it has none), or undefined when it failed.
export async function request(call, { success, onError = showFailure } = {}) {
  try {
    const answer = await call()
    if (success) ElMessage.success(success)
    return answer ?? true
  } catch (e) {
    if (onError) onError(e)
    return undefined
  }
}

// The calls of one loader or one save button, with what a page shows of them: `loading` while
// the newest call runs, `failure` the message of the last failure until a call succeeds. Only the
// newest call counts: `run` resolves to its answer (true when it has none), or undefined when it
// failed or a newer call has been made since. A failure goes to `onError` (an error message
// unless told otherwise); a quiet run (a refresh nobody asked for) shows no loading state and
// reports nothing but `failure`.
export function useRequest({ onError = showFailure } = {}) {
  const loading = ref(false)
  const failure = ref('')
  let newest = 0

  async function run(call, { success, quiet = false } = {}) {
    const ticket = ++newest
    if (!quiet) loading.value = true
    try {
      const answer = await call()
      if (ticket !== newest) return undefined
      failure.value = ''
      if (success) ElMessage.success(success)
      return answer ?? true
    } catch (e) {
      if (ticket !== newest) return undefined
      failure.value = e.message
      if (onError && !quiet) onError(e)
      return undefined
    } finally {
      if (ticket === newest) loading.value = false
    }
  }

  return { loading, failure, run }
}
