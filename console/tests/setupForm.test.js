import { describe, expect, it } from 'vitest'
import { checkSetup, fieldOfSetupMessage } from '../src/setupForm.js'

const good = { username: 'admin', password: 'pass-word', confirm: 'pass-word' }

describe('checkSetup', () => {
  it.each([
    [{}, {}],
    [{ username: '  ' }, { username: '用户名不能为空' }],
    [{ username: '管'.repeat(64) }, {}],
    [{ username: '管'.repeat(65) }, { username: '用户名最多 64 个字符' }],
    [{ username: 'ro\tot' }, { username: '用户名不能包含控制字符' }],
    [{ password: '1234567', confirm: '1234567' }, { password: '密码至少 8 位' }],
    // Three Chinese characters are nine bytes, as the server counts them.
    [{ password: '密码好', confirm: '密码好' }, {}],
    [{ password: 'p'.repeat(72), confirm: 'p'.repeat(72) }, {}],
    [{ password: 'p'.repeat(73), confirm: 'p'.repeat(73) }, { password: '密码最多 72 字节' }],
    [{ confirm: 'pass-wore' }, { confirm: '两次输入的密码不一致' }],
  ])('%j', (change, errors) => {
    expect(checkSetup({ ...good, ...change })).toEqual(errors)
  })
})

describe('fieldOfSetupMessage', () => {
  it.each([
    ['用户名最多 64 个字符', 'username'],
    ['密码至少 8 位', 'password'],
    ['设置令牌无效', 'token'],
    ['设置令牌错误次数过多，请 5 分钟后再试', 'token'],
    ['已有管理员，请直接登录', ''],
  ])('%s', (message, field) => {
    expect(fieldOfSetupMessage(message)).toBe(field)
  })
})
