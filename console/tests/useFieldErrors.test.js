import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { useFieldErrors } from '../src/composables/useFieldErrors.js'

describe('a refusal of the server in a form', () => {
  const form = () => reactive({ name: '', remote_port: 0, 'frps.bind_port': 7000 })
  const refusal = (message, extra = {}) => Object.assign(new Error(message), { status: 400 }, extra)

  it.each([
    ['under the field the server names', refusal('控制端口与 Dashboard API 端口不能使用同一端口 7000', { field: 'frps.bind_port' }), { 'frps.bind_port': '控制端口与 Dashboard API 端口不能使用同一端口 7000' }, ''],
    ['under the field its words name when it comes without one', refusal('代理名称不能为空'), { name: '代理名称不能为空' }, ''],
    ['the named field before the words', refusal('代理 ssh 不能使用远端端口 7000：服务端设置中 frps 的“控制端口”正在使用它', { field: 'remote_port' }), { remote_port: '代理 ssh 不能使用远端端口 7000：服务端设置中 frps 的“控制端口”正在使用它' }, ''],
    ['in the alert for a field the form lacks', refusal('x', { field: 'frps.token' }), {}, 'x'],
    ['in the alert when nothing names a field', refusal('frps 配置校验失败: exit status 1'), {}, 'frps 配置校验失败: exit status 1'],
  ])('is shown %s', (_, error, errors, general) => {
    const check = useFieldErrors(form())
    check.refuse(error)
    expect({ ...check.errors }).toEqual(errors)
    expect(check.general.value).toBe(general)
  })
})
