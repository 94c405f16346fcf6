// The first admin's setup in Chromium, against a real tollgard-web started without an admin: the
// link that `run` logs, the token it carries, and a browser on the server itself, which needs none.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, describe, test } from 'node:test'
import { startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
fs.mkdirSync(shotsDir, { recursive: true })

// Another name for this host: a browser that uses it is not "on this host" to the server.
const REMOTE_NAME = 'console.test'
const PASSWORD = 'setup-pass-01'

const opened = []
after(async () => {
  for (const closable of opened.reverse()) await closable.close()
})

async function start(browserArgs = []) {
  const system = await startSystem({ withAdmin: false })
  opened.push({ close: () => system.stop() })
  const browser = await startBrowser(shotsDir, { args: browserArgs })
  opened.push(browser)
  return { system, browser, page: browser.page }
}

// The link the server logged, and its token.
function setupLink(system) {
  const found = /url="(http:\/\/127\.0\.0\.1:\d+\/#\/setup\?token=([0-9a-f]{32}))"/.exec(system.output())
  assert.ok(found, system.output())
  return { link: found[1], token: found[2] }
}

function field(page, placeholder) {
  return page.locator('.el-form-item', { has: page.getByPlaceholder(placeholder) })
}

async function fieldError(page, placeholder, text) {
  await field(page, placeholder).locator('.el-form-item__error', { hasText: text }).waitFor()
}

async function fill(page, { username, password, confirm }) {
  if (username !== undefined) await page.getByPlaceholder('管理员账号').fill(username)
  await page.getByPlaceholder(/^密码/).fill(password)
  await page.getByPlaceholder('再次输入密码').fill(confirm ?? password)
  await page.getByRole('button', { name: '创建并登录' }).click()
}

describe('first admin setup', () => {
  test('from another host the logged link, with its token, creates the first admin', async () => {
    const { system, browser, page } = await start([`--host-resolver-rules=MAP ${REMOTE_NAME} 127.0.0.1`])
    const { link, token } = setupLink(system)
    const remote = (url) => url.replace('127.0.0.1', REMOTE_NAME)

    // Without an admin every page leads to the setup page, not to a sign-in nobody can pass.
    await page.goto(remote(system.baseURL) + '/#/clients')
    await page.waitForURL(/#\/setup$/)
    await page.getByRole('heading', { name: '创建管理员' }).waitFor()
    await browser.shot('setup-page')

    // The browser's own checks, then the server's refusal of a missing token under its field.
    await fill(page, { password: 'setup-pass-01', confirm: 'setup-pass-02' })
    await fieldError(page, '再次输入密码', '两次输入的密码不一致')
    await fill(page, { password: 'short' })
    await fieldError(page, /^密码/, '密码至少 8 位')
    await fill(page, { password: PASSWORD })
    await fieldError(page, /^设置令牌/, '设置令牌无效')
    await browser.shot('setup-token-refused')

    // The link fills the token in; the new admin is signed in at once.
    await page.goto(remote(link))
    assert.equal(await page.getByPlaceholder(/^设置令牌/).inputValue(), token)
    await fill(page, { username: '  root  ', password: PASSWORD })
    await page.locator('.el-message', { hasText: '管理员已创建' }).waitFor()
    await page.waitForURL(/#\/dashboard$/)
    assert.equal(system.sql('SELECT username FROM admins'), 'root')

    // Setup is over: its page and the link lead to the sign-in, where the new password works.
    const state = await (await fetch(system.baseURL + '/api/admin/setup')).json()
    assert.deepEqual(state, { needed: false })
    await page.context().clearCookies()
    await page.goto(remote(link))
    await page.waitForURL(/#\/login/)
    await page.getByPlaceholder('管理员账号').fill('root')
    await page.getByPlaceholder('密码').fill(PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)
  })

  test('a browser on the server itself needs no token', async () => {
    const { system, page } = await start()
    await page.goto(system.baseURL + '/')
    await page.waitForURL(/#\/setup$/)
    assert.equal(await page.getByPlaceholder(/^设置令牌/).inputValue(), '')
    await fill(page, { password: PASSWORD })
    await page.waitForURL(/#\/dashboard$/)
    assert.equal(system.sql('SELECT username FROM admins'), 'admin')
  })
})
