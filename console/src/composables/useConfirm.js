// The question before an action that cannot be undone. Resolves true when the admin confirms;
// closing the box any other way gives false. A destructive action gets a red confirm button.
import { ElMessageBox } from 'element-plus'

export async function confirmed(message, title, { danger = false, confirmText = '确定' } = {}) {
  try {
    await ElMessageBox.confirm(message, title, {
      type: 'warning',
      confirmButtonText: confirmText,
      confirmButtonClass: danger ? 'el-button--danger' : '',
    })
    return true
  } catch {
    return false
  }
}
