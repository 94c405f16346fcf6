// A rule whose proxy frpc failed to start: the proxies page and the client's popover show it failed,
// with frpc's reason, whatever the stored run state says.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
fs.mkdirSync(shotsDir, { recursive: true })

let system
let browser
let page

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

// The admin API over its own session, as a script would use it.
async function adminSession(base) {
  const login = await fetch(base + '/api/admin/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: ADMIN_USER, password: ADMIN_PASSWORD }),
  })
  assert.equal(login.status, 200)
  const cookie = login.headers.get('set-cookie').split(';')[0]
  const { csrf_token: csrf } = await login.json()
  return async (method, apiPath, body) => {
    const response = await fetch(base + '/api/admin' + apiPath, {
      method,
      headers: { 'Content-Type': 'application/json', Cookie: cookie, 'X-CSRF-Token': csrf },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.equal(response.status, 200, `${method} ${apiPath}`)
    return response.json()
  }
}

describe('rule states', () => {
  before(async () => {
    system = await startSystem()
    browser = await startBrowser(shotsDir)
    page = browser.page
  })

  after(async () => {
    await browser?.close()
    await system?.stop()
  })

  test('a proxy frpc failed to start shows 启动失败 and frpc\'s reason', async () => {
    const base = system.baseURL
    const admin = await adminSession(base)
    const { client, secret } = await admin('POST', '/clients', { name: '机房' })
    await admin('POST', '/proxies', {
      client_id: client.id,
      name: 'web',
      type: 'tcp',
      local_port: 80,
      remote_port: 6000,
      enabled: true,
    })

    // The synchronisation has read frps's lists (the stand-in lists no proxy).
    const deadline = Date.now() + 30_000
    while ((await admin('GET', '/proxies'))[0].state !== 'stopped') {
      assert.ok(Date.now() < deadline, 'the rule never read as stopped')
      await new Promise((resolve) => setTimeout(resolve, 200))
    }

    // Its agent reports frpc's error.
    const auth = await fetch(base + '/api/client/v1/auth', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ client_id: client.client_id, client_key: secret }),
    })
    const { token } = await auth.json()
    const reason = 'port unavailable: listen tcp 0.0.0.0:6000: bind: address already in use'
    const report = await fetch(base + '/api/client/v1/report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ frpc_running: true, proxies: [{ name: 'web', status: 'start error', error: reason }] }),
    })
    assert.equal(report.status, 200)

    await page.goto(base + '/')
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)

    await page.locator('.el-menu-item', { hasText: exact('代理规则') }).click()
    await page.waitForURL(/#\/proxies$/)
    const rule = page.locator('.el-table__body tr.el-table__row', { hasText: 'web' })
    const state = rule.locator('.rule-state')
    await state.locator('.el-tag', { hasText: exact('启动失败') }).waitFor()
    assert.match(await state.locator('.el-tag').getAttribute('class'), /\bel-tag--danger\b/)
    assert.equal((await state.locator('.rule-state-reason').innerText()).trim(), reason)
    await state.locator('.rule-state-reason').hover()
    await page.locator('.el-popper:visible', { hasText: exact(reason) }).waitFor()
    await browser.shot('rule-states-01-proxies')

    await page.locator('.el-menu-item', { hasText: exact('客户端') }).click()
    await page.waitForURL(/#\/clients$/)
    const clientRow = page.locator('.el-table__body tr.el-table__row', { hasText: client.client_id })
    await clientRow.locator('.agent-tag').hover()
    const states = page.locator('.agent-report-popover:visible .client-rule-states')
    await states.waitFor()
    assert.equal((await states.locator('.client-rule-states-title').innerText()).trim(), '代理规则状态')
    const line = states.locator('.client-rule-state')
    assert.equal(await line.count(), 1)
    assert.equal((await line.locator('.client-rule-state-name').innerText()).trim(), 'web')
    assert.equal((await line.locator('.el-tag').innerText()).trim(), '启动失败')
    assert.equal((await line.locator('.client-rule-state-reason').innerText()).trim(), reason)
    await browser.shot('rule-states-02-client-popover')
  })
})
