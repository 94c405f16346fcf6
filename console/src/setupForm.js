// The first admin's setup form: the server's checks run in the browser first, and which field a
// refusal of the server names.

const bytes = (text) => new TextEncoder().encode(text || '').length

// { field: message } for the fields that fail, in the server's words; empty when all pass.
export function checkSetup(form) {
  const errors = {}
  const name = (form.username || '').trim()
  if (!name) errors.username = '用户名不能为空'
  else if ([...name].length > 64) errors.username = '用户名最多 64 个字符'
  else if (/[\u0000-\u001f\u007f]/.test(name)) errors.username = '用户名不能包含控制字符'
  if (bytes(form.password) < 8) errors.password = '密码至少 8 位'
  else if (bytes(form.password) > 72) errors.password = '密码最多 72 字节'
  else if (form.confirm !== form.password) errors.confirm = '两次输入的密码不一致'
  return errors
}

// The field a refusal of the server names by its opening words; '' when it names none.
export function fieldOfSetupMessage(message) {
  if (/^用户名/.test(message)) return 'username'
  if (/^密码/.test(message)) return 'password'
  if (/^设置令牌/.test(message)) return 'token'
  return ''
}
