import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// A scripted server: each call of fetch takes the next answer and records what was sent.
function scriptedFetch(answers) {
  const calls = []
  const fetch = vi.fn(async (url, init) => {
    calls.push({ url, init })
    const next = answers.shift()
    if (!next) throw new Error('unexpected request to ' + url)
    if (next instanceof Error) throw next
    const body = typeof next.body === 'string' ? next.body : JSON.stringify(next.body)
    return new Response(body, { status: next.status ?? 200 })
  })
  return { fetch, calls }
}

let client
let server

async function setup(answers, hash = '#/dashboard') {
  server = scriptedFetch(answers)
  vi.stubGlobal('fetch', server.fetch)
  vi.stubGlobal('window', { location: { hash } })
  vi.resetModules()
  client = await import('../src/api.js')
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('apiRequest', () => {
  it('sends GET under /api/admin with the session cookie and no CSRF header', async () => {
    await setup([{ body: { ok: true } }])
    const answer = await client.apiRequest('/overview')
    expect(answer).toEqual({ ok: true })
    const { url, init } = server.calls[0]
    expect(url).toBe('/api/admin/overview')
    expect(init.method).toBe('GET')
    expect(init.credentials).toBe('include')
    expect(init.body).toBeUndefined()
    expect(init.headers).toEqual({})
  })

  it('sends a JSON body with the CSRF token of the login on state-changing calls', async () => {
    await setup([
      { body: { csrf_token: 'tok123', expires_at: 1, username: 'admin' } },
      { body: { ok: true } },
      { body: { ok: true } },
    ])
    await client.loginAdmin('admin', 'pw')
    await client.api.deleteProxy(4)
    await client.api.toggleProxy(9, false)

    const login = server.calls[0]
    expect(login.url).toBe('/api/admin/login')
    expect(JSON.parse(login.init.body)).toEqual({ username: 'admin', password: 'pw' })
    // Before any session the header is still sent, empty.
    expect(login.init.headers).toEqual({ 'Content-Type': 'application/json', 'X-CSRF-Token': '' })

    expect(server.calls[1].init.method).toBe('DELETE')
    expect(server.calls[1].init.headers).toEqual({ 'X-CSRF-Token': 'tok123' })
    expect(server.calls[1].init.body).toBeUndefined()

    expect(server.calls[2].url).toBe('/api/admin/proxies/9/toggle')
    expect(server.calls[2].init.headers).toEqual({ 'Content-Type': 'application/json', 'X-CSRF-Token': 'tok123' })
    expect(server.calls[2].init.body).toBe('{"enabled":false}')
  })

  it('keeps a caller-given content type', async () => {
    await setup([{ body: {} }])
    await client.apiRequest('/x', { method: 'PUT', headers: { 'content-type': 'text/plain' }, body: 'a' })
    expect(server.calls[0].init.headers).toEqual({ 'content-type': 'text/plain', 'X-CSRF-Token': '' })
  })

  it.each([
    ['the server error text', { status: 400, body: { error: '代理名称 web 已存在' } }, '代理名称 web 已存在'],
    ['the status when the JSON has no error', { status: 500, body: { saved: false } }, '请求失败 (500)'],
    ['the status when the answer is not JSON', { status: 502, body: '<html>bad gateway</html>' }, '请求失败 (502)'],
    ['the status for an empty answer', { status: 404, body: '' }, '请求失败 (404)'],
    ['the status when error is empty', { status: 403, body: { error: '' } }, '请求失败 (403)'],
  ])('fails with %s', async (_, answer, message) => {
    await setup([answer])
    const failure = await client.apiRequest('/clients').catch((e) => e)
    expect(failure.message).toBe(message)
    expect(failure.status).toBe(answer.status)
    expect(window.location.hash).toBe('#/dashboard')
  })

  it('carries the field a refusal is about, and none when the server names none', async () => {
    await setup([
      { status: 400, body: { error: '控制端口 7000 已被启用的代理 ssh（客户端 NAS）用作远端端口', field: 'frps.bind_port' } },
      { status: 400, body: { error: '代理名称 web 已存在' } },
    ])
    const named = await client.apiRequest('/settings/frps', { method: 'PUT', body: {} }).catch((e) => e)
    expect(named.field).toBe('frps.bind_port')
    const unnamed = await client.apiRequest('/proxies', { method: 'POST', body: {} }).catch((e) => e)
    expect(unnamed.field).toBeUndefined()
  })

  it('gives an empty object for a successful answer that is not JSON', async () => {
    await setup([{ status: 200, body: 'plain' }])
    expect(await client.apiRequest('/clients')).toEqual({})
  })

  it('names a network failure in words and marks the server unreachable', async () => {
    await setup([new TypeError('Failed to fetch')])
    const failure = await client.apiRequest('/clients').catch((e) => e)
    expect(failure.message).toBe('无法连接服务器，请检查网络')
    expect(failure.unreachable).toBe(true)
  })

  it('gives a text answer as it came, and fails on an error status like a JSON call', async () => {
    await setup([
      { status: 200, body: 'user = "c_1"\n' },
      { status: 404, body: { error: '记录不存在' } },
    ])
    expect(await client.apiText('/clients/3/frpc-config')).toBe('user = "c_1"\n')
    const failure = await client.apiText('/clients/4/frpc-config').catch((e) => e)
    expect(failure.message).toBe('记录不存在')
    expect(failure.status).toBe(404)
  })
})

describe('401 handling', () => {
  it.each([
    ['#/clients', '#/login?next=%2Fclients'],
    ['#/proxies?x=1', '#/login?next=%2Fproxies%3Fx%3D1'],
    ['#/', '#/login'],
    ['', '#/login'],
    ['#/login', '#/login'],
    ['#/login?next=1', '#/login?next=1'],
  ])('from %j the address becomes %j and the caller still fails', async (hash, expected) => {
    await setup([{ status: 401, body: { error: '未登录或登录已过期' } }], hash)
    await expect(client.apiRequest('/clients')).rejects.toThrow('未登录或登录已过期')
    expect(window.location.hash).toBe(expected)
  })

  it('forgets the cached session so the next check asks the server again', async () => {
    await setup([
      { body: { username: 'admin', role: 'admin', csrf_token: 'c1', expires_at: 1 } },
      { status: 401, body: { error: '未登录或登录已过期' } },
      { body: { username: 'admin', role: 'admin', csrf_token: 'c2', expires_at: 2 } },
      { body: { ok: true } },
    ])
    expect((await client.loadSession()).csrf_token).toBe('c1')
    await expect(client.api.clients()).rejects.toThrow()
    expect((await client.loadSession()).csrf_token).toBe('c2')
    await client.api.resetSecret(3)
    expect(server.calls.map((c) => c.url)).toEqual([
      '/api/admin/me',
      '/api/admin/clients',
      '/api/admin/me',
      '/api/admin/clients/3/reset-secret',
    ])
    expect(server.calls[3].init.headers['X-CSRF-Token']).toBe('c2')
  })

  it('does not keep a 401 from /me cached', async () => {
    await setup([
      { status: 401, body: { error: '未登录或登录已过期' } },
      { body: { username: 'admin', csrf_token: 'c9' } },
    ])
    await expect(client.loadSession()).rejects.toThrow('未登录或登录已过期')
    expect((await client.loadSession()).username).toBe('admin')
  })
})

describe('session', () => {
  it('asks /me once and shares the answer until forced', async () => {
    await setup([
      { body: { username: 'admin', csrf_token: 'a' } },
      { body: { username: 'admin', csrf_token: 'b' } },
      { body: { ok: true } },
    ])
    const first = client.loadSession()
    const second = client.loadSession()
    expect(first).toBe(second)
    expect((await first).csrf_token).toBe('a')
    expect((await client.loadSession(true)).csrf_token).toBe('b')
    await client.api.reconnectClient(5)
    expect(server.calls).toHaveLength(3)
    expect(server.calls[2].init.headers['X-CSRF-Token']).toBe('b')
  })

  it('keeps a failure other than 401 cached', async () => {
    await setup([new TypeError('Failed to fetch')])
    await expect(client.loadSession()).rejects.toThrow('无法连接服务器，请检查网络')
    await expect(client.loadSession()).rejects.toThrow('无法连接服务器，请检查网络')
    expect(server.calls).toHaveLength(1)
  })

  it('answers the session from the login without asking /me', async () => {
    await setup([{ body: { csrf_token: 'L', expires_at: 5, username: 'root' } }])
    const answer = await client.loginAdmin('root', 'secret')
    expect(await client.loadSession()).toBe(answer)
    expect(server.calls).toHaveLength(1)
  })

  it('passes on a failed login and stays signed out', async () => {
    await setup(
      [
        { status: 401, body: { error: '用户名或密码错误' } },
        { status: 401, body: { error: '未登录或登录已过期' } },
      ],
      '#/login',
    )
    await expect(client.loginAdmin('admin', 'wrong')).rejects.toThrow('用户名或密码错误')
    expect(window.location.hash).toBe('#/login')
    await expect(client.loadSession()).rejects.toThrow('未登录或登录已过期')
  })

  it.each([
    ['a successful', { body: { ok: true } }],
    ['a failed', { status: 500, body: { error: 'boom' } }],
  ])('forgets token and session after %s logout', async (_, logoutAnswer) => {
    await setup([
      { body: { csrf_token: 'T', username: 'admin' } },
      logoutAnswer,
      { status: 401, body: { error: '未登录或登录已过期' } },
      { status: 403, body: { error: 'CSRF 校验失败，请刷新页面' } },
    ])
    await client.loginAdmin('admin', 'pw')
    const logout = client.logoutAdmin()
    if (logoutAnswer.status) await expect(logout).rejects.toThrow('boom')
    else await logout
    expect(server.calls[1].init.headers['X-CSRF-Token']).toBe('T')
    expect(server.calls[1].init.body).toBeUndefined()
    await expect(client.loadSession()).rejects.toThrow()
    await expect(client.api.deleteClient(1)).rejects.toThrow()
    expect(server.calls[3].init.headers['X-CSRF-Token']).toBe('')
  })
})

describe('api table', () => {
  beforeEach(async () => {
    await setup(Array.from({ length: 30 }, () => ({ body: {} })))
  })

  it('builds each request as the server expects', async () => {
    const table = [
      [() => client.api.overview(), 'GET', '/api/admin/overview', undefined],
      [() => client.api.runtime(), 'GET', '/api/admin/runtime', undefined],
      [() => client.api.clients(), 'GET', '/api/admin/clients', undefined],
      [() => client.api.clients({ page: 2, page_size: 20, q: 'nas box' }), 'GET', '/api/admin/clients?page=2&page_size=20&q=nas+box', undefined],
      // Members not given stay out of the address.
      [() => client.api.clients({ page: 1, page_size: 20, q: '' }), 'GET', '/api/admin/clients?page=1&page_size=20', undefined],
      [() => client.api.clients({ q: '办公&室' }), 'GET', '/api/admin/clients?q=%E5%8A%9E%E5%85%AC%26%E5%AE%A4', undefined],
      [() => client.api.createClient({ name: 'n', remark: '' }), 'POST', '/api/admin/clients', { name: 'n', remark: '' }],
      [() => client.api.updateClient(7, { name: 'x' }), 'PUT', '/api/admin/clients/7', { name: 'x' }],
      [() => client.api.deleteClient(7), 'DELETE', '/api/admin/clients/7', undefined],
      [() => client.api.resetSecret(7), 'POST', '/api/admin/clients/7/reset-secret', undefined],
      [() => client.api.reconnectClient(7), 'POST', '/api/admin/clients/7/reconnect', undefined],
      [() => client.api.frpcConfig(7), 'GET', '/api/admin/clients/7/frpc-config', undefined],
      [() => client.api.proxies(), 'GET', '/api/admin/proxies', undefined],
      [() => client.api.proxies({ client_id: 3 }), 'GET', '/api/admin/proxies?client_id=3', undefined],
      [
        () => client.api.proxies({ client_id: undefined, page: 1, page_size: 50, q: 'web' }),
        'GET',
        '/api/admin/proxies?page=1&page_size=50&q=web',
        undefined,
      ],
      [
        () => client.api.proxies({ client_id: 3, page: 4, page_size: 100, q: null }),
        'GET',
        '/api/admin/proxies?client_id=3&page=4&page_size=100',
        undefined,
      ],
      [() => client.api.createProxy({ client_id: 3 }), 'POST', '/api/admin/proxies', { client_id: 3 }],
      [() => client.api.updateProxy(8, { name: 'w' }), 'PUT', '/api/admin/proxies/8', { name: 'w' }],
      [() => client.api.deleteProxy(8), 'DELETE', '/api/admin/proxies/8', undefined],
      [() => client.api.toggleProxy(8, true), 'POST', '/api/admin/proxies/8/toggle', { enabled: true }],
      [() => client.api.traffic({ days: 30 }), 'GET', '/api/admin/traffic?days=30', undefined],
      [
        () => client.api.traffic({ days: 7, client_id: 2, page: 3, page_size: 20, q: 'ssh' }),
        'GET',
        '/api/admin/traffic?days=7&client_id=2&page=3&page_size=20&q=ssh',
        undefined,
      ],
      [
        () => client.api.traffic({ days: 90, client_id: '', page: 1, page_size: 20, q: '' }),
        'GET',
        '/api/admin/traffic?days=90&page=1&page_size=20',
        undefined,
      ],
      [
        () => client.api.logs({ page: 2, page_size: 50, event: 'auth_fail', level: 'warn' }),
        'GET',
        '/api/admin/logs?page=2&page_size=50&event=auth_fail&level=warn',
        undefined,
      ],
      [() => client.api.frpsSettings(), 'GET', '/api/admin/settings/frps', undefined],
      [() => client.api.saveFrpsSettings({ 'frps.bind_port': '7000' }), 'POST', '/api/admin/settings/frps', { 'frps.bind_port': '7000' }],
      [() => client.api.previewFrpsSettings({}), 'POST', '/api/admin/settings/frps/preview', {}],
      [() => client.api.changePassword({ old_password: 'a', new_password: 'b' }), 'POST', '/api/admin/password', { old_password: 'a', new_password: 'b' }],
    ]
    for (const [call] of table) await call()
    const seen = server.calls.map(({ url, init }) => [url, init.method, init.body === undefined ? undefined : JSON.parse(init.body)])
    expect(seen).toEqual(table.map(([, method, url, body]) => [url, method, body]))
  })
})

describe('the page after a login', () => {
  it.each([
    ['/clients', '/clients'],
    ['/proxies?client=3', '/proxies?client=3'],
    [undefined, '/dashboard'],
    ['', '/dashboard'],
    ['/login', '/dashboard'],
    ['//evil.example', '/dashboard'],
    ['https://evil.example/', '/dashboard'],
    [['/a', '/b'], '/dashboard'],
  ])('next %j leads to %j', async (next, expected) => {
    await setup([])
    expect(client.pageAfterLogin(next)).toBe(expected)
  })
})
