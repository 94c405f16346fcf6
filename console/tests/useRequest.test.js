import { beforeEach, describe, expect, it, vi } from 'vitest'

const messages = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }))
vi.mock('element-plus', () => ({ ElMessage: messages }))

const { request, showFailure, useRequest } = await import('../src/composables/useRequest.js')

function failure(message, status) {
  const error = new Error(message)
  if (status) error.status = status
  return error
}

// A call whose answer the test gives out later.
function held() {
  let settle
  const promise = new Promise((resolve, reject) => {
    settle = { resolve, reject }
  })
  return { call: () => promise, ...settle }
}

beforeEach(() => {
  messages.error.mockClear()
  messages.success.mockClear()
})

describe('showFailure', () => {
  it('shows the message of a failure', () => {
    showFailure(failure('名称已存在', 409))
    expect(messages.error).toHaveBeenCalledWith('名称已存在')
  })

  it('leaves a lost session to the login page', () => {
    showFailure(failure('未登录', 401))
    expect(messages.error).not.toHaveBeenCalled()
  })
})

describe('request', () => {
  it('resolves to the answer and shows the success message', async () => {
    expect(await request(async () => ({ id: 3 }), { success: '已保存' })).toEqual({ id: 3 })
    expect(messages.success).toHaveBeenCalledWith('已保存')
  })

  it('resolves to true for a call without an answer', async () => {
    expect(await request(async () => undefined)).toBe(true)
    expect(messages.success).not.toHaveBeenCalled()
  })

  it('reports a failure as an error message and resolves to undefined', async () => {
    expect(await request(() => Promise.reject(failure('请求失败 (502)', 502)), { success: '已保存' })).toBeUndefined()
    expect(messages.error).toHaveBeenCalledWith('请求失败 (502)')
    expect(messages.success).not.toHaveBeenCalled()
  })

  it('hands a failure to the given handler instead, or to none', async () => {
    const onError = vi.fn()
    const error = failure('端口超出范围', 400)
    expect(await request(() => Promise.reject(error), { onError })).toBeUndefined()
    expect(onError).toHaveBeenCalledWith(error)
    expect(await request(() => Promise.reject(error), { onError: null })).toBeUndefined()
    expect(messages.error).not.toHaveBeenCalled()
  })
})

describe('useRequest', () => {
  it('is loading while the call runs, and resolves to its answer', async () => {
    const { loading, failure: failed, run } = useRequest()
    const answer = held()
    const running = run(answer.call, { success: '已保存' })
    expect(loading.value).toBe(true)
    answer.resolve({ items: [] })
    expect(await running).toEqual({ items: [] })
    expect(loading.value).toBe(false)
    expect(failed.value).toBe('')
    expect(messages.success).toHaveBeenCalledWith('已保存')
  })

  it('keeps the reason of a failure until a call succeeds', async () => {
    const { loading, failure: failed, run } = useRequest()
    expect(await run(() => Promise.reject(failure('无法连接服务器，请检查网络')))).toBeUndefined()
    expect(failed.value).toBe('无法连接服务器，请检查网络')
    expect(loading.value).toBe(false)
    expect(messages.error).toHaveBeenCalledWith('无法连接服务器，请检查网络')
    expect(await run(async () => 'ok')).toBe('ok')
    expect(failed.value).toBe('')
  })

  it('hands a failure to the given handler', async () => {
    const onError = vi.fn()
    const { failure: failed, run } = useRequest({ onError })
    const error = failure('端口超出范围', 400)
    expect(await run(() => Promise.reject(error), { success: '已保存' })).toBeUndefined()
    expect(onError).toHaveBeenCalledWith(error)
    expect(failed.value).toBe('端口超出范围')
    expect(messages.error).not.toHaveBeenCalled()
    expect(messages.success).not.toHaveBeenCalled()
  })

  it('runs a quiet call without a loading state or a report, but keeps its failure', async () => {
    const onError = vi.fn()
    const { loading, failure: failed, run } = useRequest({ onError })
    const answer = held()
    const running = run(answer.call, { quiet: true })
    expect(loading.value).toBe(false)
    answer.reject(failure('请求失败 (502)', 502))
    expect(await running).toBeUndefined()
    expect(onError).not.toHaveBeenCalled()
    expect(failed.value).toBe('请求失败 (502)')
  })

  it('drops the answer of an older call that ends after a newer one', async () => {
    const { loading, failure: failed, run } = useRequest()
    const older = held()
    const newer = held()
    const first = run(older.call)
    const second = run(newer.call)
    newer.resolve('newer')
    expect(await second).toBe('newer')
    expect(loading.value).toBe(false)
    older.reject(failure('请求失败 (500)', 500))
    expect(await first).toBeUndefined()
    expect(failed.value).toBe('')
    expect(messages.error).not.toHaveBeenCalled()
  })

  it('stays loading until the newest call ends', async () => {
    const { loading, run } = useRequest()
    const older = held()
    const newer = held()
    const first = run(older.call)
    const second = run(newer.call)
    older.resolve('older')
    expect(await first).toBeUndefined()
    expect(loading.value).toBe(true)
    newer.resolve('newer')
    expect(await second).toBe('newer')
    expect(loading.value).toBe(false)
  })
})
