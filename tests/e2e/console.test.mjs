// The administrator's flows through the web console, in Chromium, against a real tollgard-web.
// The steps share one server and one browser and run in order: each builds on what the
// previous ones created.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import zlib from 'node:zlib'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, localDate, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
fs.mkdirSync(shotsDir, { recursive: true })
console.log(`screenshots: ${shotsDir}`)

const NEW_PASSWORD = 'e2e-pass-02'
const SECRET_PLACEHOLDER = '<客户端密钥>'
const AGENT_COMMAND = 'tollgard-agent -c /etc/tollgard-agent/tollgard-agent.toml'

let system
let browser
let page
let base
// Filled in as the flows create them.
const client = { id: 0, client_id: '', name: '办公室 NAS' }
// The clients made for paging, by name (host-01 ... host-25).
const extras = {}
// The secret the create dialog showed for `client`, as its tollgard-agent would sign in with it.
let createdSecret = ''

// What the console may keep in the browser: the colour scheme and the sidebar's width.
const DISPLAY_KEYS = ['tollgard-color-scheme', 'tollgard-menu-collapsed']

// ---- helpers over Element Plus markup -------------------------------------------------------

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

async function toast(text) {
  await page.locator('.el-message', { hasText: exact(text) }).first().waitFor({ state: 'visible' })
}

function dialog(title) {
  return page.locator('.el-dialog:visible', { has: page.locator('.el-dialog__title', { hasText: exact(title) }) })
}

function formItem(scope, label) {
  return scope.locator('.el-form-item', { has: page.locator('.el-form-item__label', { hasText: exact(label) }) })
}

// Waits for `text` under the field labelled `label`.
async function fieldError(scope, label, text) {
  await formItem(scope, label).locator('.el-form-item__error', { hasText: exact(text) }).waitFor()
}

async function choose(select, optionText) {
  await select.click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: exact(optionText) }).click()
}

async function setNumber(item, value) {
  const input = item.locator('.el-input-number input')
  await input.fill(String(value))
  await input.press('Tab')
}

function row(text) {
  return page.locator('.el-table__body tr.el-table__row', { hasText: text })
}

// The card of a list shown on a narrow screen.
function card(text) {
  return page.locator('.list-card', { hasText: text })
}

// Runs an action from the menu of the card that holds `text`.
async function cardAction(text, label) {
  await card(text).locator('.list-card-menu').click()
  await page.locator('.el-dropdown-menu__item:visible', { hasText: exact(label) }).click()
}

async function cellTexts(tableRow) {
  return (await tableRow.locator('td').allInnerTexts()).map((t) => t.trim())
}

async function confirmBox() {
  const box = page.locator('.el-message-box:visible')
  await box.waitFor()
  return {
    title: (await box.locator('.el-message-box__title').innerText()).trim(),
    message: (await box.locator('.el-message-box__message').innerText()).trim(),
    confirm: () => box.locator('.el-message-box__btns .el-button--primary').click(),
    cancel: () => box.locator('.el-message-box__btns .el-button:not(.el-button--primary)').click(),
    confirmLabel: async () => (await box.locator('.el-message-box__btns .el-button--primary').innerText()).trim(),
    // A destructive action's confirm button is red.
    danger: (await box.locator('.el-message-box__btns .el-button--danger').count()) === 1,
  }
}

async function adminGet(apiPath) {
  const response = await page.request.get(base + '/api/admin' + apiPath)
  assert.equal(response.status(), 200, `GET ${apiPath}`)
  return response.json()
}

async function openMenu(label, hash) {
  await page.locator('.el-menu-item', { hasText: exact(label) }).click()
  await page.waitForURL(new RegExp(`#${hash}$`))
}

// Collects the admin API requests made while `action` runs.
async function requestsDuring(action, settleMs = 400) {
  const seen = []
  const listener = (request) => {
    if (request.url().includes('/api/admin/')) seen.push(request)
  }
  page.on('request', listener)
  try {
    await action()
    await page.waitForTimeout(settleMs)
  } finally {
    page.off('request', listener)
  }
  return seen
}

// A stored timestamp: UTC, whole seconds, the letter Z.
function utcStamp(ms = Date.now()) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z')
}

function waitForApi(fragment, method = 'GET') {
  return page.waitForRequest((r) => r.url().includes('/api/admin' + fragment) && r.method() === method)
}

// The query of a request, "?page=1&page_size=20" and the like.
function searchOf(request) {
  return new URL(request.url()).search
}

// Waits until the texts of `locator` are `expected`, then asserts them.
async function waitForTexts(locator, expected) {
  const deadline = Date.now() + 10_000
  let seen
  for (;;) {
    seen = (await locator.allInnerTexts()).map((t) => t.trim())
    if (JSON.stringify(seen) === JSON.stringify(expected)) return
    if (Date.now() > deadline) break
    await page.waitForTimeout(100)
  }
  assert.deepEqual(seen, expected)
}

function pagerTotal(text) {
  return page.locator('.el-pagination__total', { hasText: exact(text) })
}

function pagerButton(n) {
  return page.locator('.el-pager li', { hasText: exact(String(n)) })
}

// State-changing admin calls made beside the console, with the session's CSRF token.
async function adminSend(method, apiPath, data) {
  const { csrf_token: csrf } = await adminGet('/me')
  const response = await page.request.fetch(base + '/api/admin' + apiPath, {
    method,
    headers: { 'X-CSRF-Token': csrf },
    data,
  })
  assert.equal(response.status(), 200, `${method} ${apiPath}`)
  return response.json()
}

// True for a request of the whole client list, which no page needs any more.
function wholeClientList(request) {
  const url = new URL(request.url())
  return url.pathname === '/api/admin/clients' && url.search === '' && request.method() === 'GET'
}

// The text of the file or command block named `name` inside `scope`, once it is shown.
function codeBlock(scope, name) {
  return scope.locator('.code-block:visible', { has: page.locator('.code-name', { hasText: exact(name) }) })
}

async function codeText(scope, name) {
  const block = codeBlock(scope, name)
  await block.waitFor()
  return block.locator('.code-text').innerText()
}

// The key = "value" lines of a TOML file of plain strings, in order.
function tomlValues(text) {
  const values = {}
  for (const line of text.split('\n').filter(Boolean)) {
    const [, key, value] = line.match(/^(\w+) = (".*")$/)
    values[key] = JSON.parse(value)
  }
  return values
}

// The frpc.toml the server renders for a client, as text.
async function frpcConfigOf(id) {
  const response = await page.request.get(`${base}/api/admin/clients/${id}/frpc-config`)
  assert.equal(response.status(), 200, 'GET frpc-config')
  assert.match(response.headers()['content-type'], /^text\/plain/)
  return response.text()
}

// ---- display: widths and colour schemes ------------------------------------------------------

async function themeIs(theme) {
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark')
}

async function setTheme(theme) {
  const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'))
  if (dark !== (theme === 'dark')) await page.locator('.theme-toggle').click()
  await themeIs(theme)
}

// The relative luminance (0 black, 1 white) of a computed colour of the first match of `selector`.
async function luminance(selector, property) {
  return page.evaluate(
    ([sel, prop]) => {
      const [r, g, b] = getComputedStyle(document.querySelector(sel))[prop].match(/[\d.]+/g).map(Number)
      return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255
    },
    [selector, property],
  )
}

// Counts the opaque grey pixels of the chart, light and dark ones: its labels and legend are
// dark on a light page and light on a dark one.
async function chartTextPixels() {
  await chartSettled()
  return page.evaluate(() => {
    const canvas = document.querySelector('.chart canvas')
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
    const counts = { light: 0, dark: 0 }
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]]
      if (a < 200 || Math.max(r, g, b) - Math.min(r, g, b) > 30) continue
      if (Math.min(r, g, b) >= 150 && Math.max(r, g, b) <= 215) counts.light++
      if (Math.max(r, g, b) <= 130 && Math.min(r, g, b) >= 90) counts.dark++
    }
    return counts
  })
}

// Waits until the chart's animation has ended: two readings of the canvas 150 ms apart agree.
async function chartSettled() {
  const image = () => page.evaluate(() => document.querySelector('.chart canvas')?.toDataURL() || '')
  let last = await image()
  for (;;) {
    await page.waitForTimeout(150)
    const now = await image()
    if (now && now === last) return
    last = now
  }
}

// Opens a page from the menu: the sidebar, or the drawer on a narrow screen.
async function visit(title, hash, width) {
  if (width >= 768) return openMenu(title, hash)
  await page.locator('.menu-toggle').click()
  const drawer = page.locator('.side-drawer')
  await drawer.locator('.el-menu-item', { hasText: exact(title) }).click()
  await page.waitForURL(new RegExp(`#${hash}$`))
  await drawer.waitFor({ state: 'hidden' })
  await page.locator('.header .title', { hasText: exact(title) }).waitFor()
}

// ---- the flows -------------------------------------------------------------------------------

describe('web console in Chromium', () => {
  before(async () => {
    system = await startSystem()
    base = system.baseURL
    browser = await startBrowser(shotsDir)
    page = browser.page
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base })
  })

  after(async () => {
    const blocked = browser ? browser.blocked : []
    if (browser) await browser.close()
    if (system) await system.stop()
    console.log(`screenshots: ${shotsDir}`)
    assert.deepEqual(blocked, [], 'the content security policy refused part of the console')
  })

  test('the host page and an unsigned visit land on the login page', async () => {
    // The first page's scripts, as sent gzipped, stay within 150 KB.
    const scripts = []
    const collect = (response) => {
      if (response.url().endsWith('.js')) scripts.push(response)
    }
    page.on('response', collect)
    await page.goto(base + '/')
    await page.waitForURL(/#\/login$/)
    await page.locator('.login-card').waitFor()
    page.off('response', collect)
    let gzipped = 0
    for (const response of scripts) gzipped += zlib.gzipSync(await response.body()).length
    console.log(`first page: ${scripts.length} scripts, ${(gzipped / 1024).toFixed(1)} KB gzipped`)
    assert.ok(gzipped <= 150 * 1024, `the first page loads ${gzipped} bytes of gzipped JavaScript`)
    assert.equal(await page.title(), 'tollgard 管理后台')
    assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN')
    await page.locator('.login-card').waitFor()
    assert.equal((await page.locator('.login-card h1').innerText()).trim(), 'tollgard 管理后台')
    await browser.shot('01-login')
    const icon = await page.request.get(base + await page.locator('link[rel="icon"]').getAttribute('href'))
    assert.equal(icon.status(), 200)
    assert.match(icon.headers()['content-type'], /^image\/svg\+xml/)

    // On a phone, in both schemes.
    await page.setViewportSize({ width: 390, height: 844 })
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme })
      await themeIs(theme)
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the login page fits 390 px')
      await browser.shot(`01a-login-390-${theme}`)
    }
    await page.emulateMedia({ colorScheme: 'light' })
    await page.setViewportSize({ width: 1440, height: 900 })

    // A deep link into the console is also turned away, naming the page to return to.
    await page.goto(base + '/#/clients')
    await page.waitForURL(/#\/login\?next=\/clients$/)
    await page.goto(base + '/')
    await page.waitForURL(/#\/login$/)
  })

  test('login refuses empty fields and a wrong password, staying on the page', async () => {
    await page.getByRole('button', { name: '登录' }).click()
    await page.locator('.el-alert', { hasText: exact('请输入账号和密码') }).waitFor()

    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill('wrong-password')
    await page.getByPlaceholder('密码').press('Enter')
    await page.locator('.el-alert', { hasText: exact('用户名或密码错误') }).waitFor()
    assert.match(page.url(), /#\/login$/)
    await browser.shot('02-login-error')
  })

  test('a correct login opens the dashboard inside the frame', async () => {
    await page.getByPlaceholder('管理员账号').fill(`  ${ADMIN_USER} `)
    await page.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)
    await page.locator('.header .title', { hasText: exact('概览') }).waitFor()
    await page.locator('.header .username', { hasText: exact(ADMIN_USER) }).waitFor()
    // One product name, after the page's title in the browser's tab.
    assert.equal(await page.title(), '概览 - tollgard 管理后台')
    assert.equal((await page.locator('.side .brand-title').innerText()).trim(), 'tollgard 管理后台')

    const menu = (await page.locator('.el-menu-item').allInnerTexts()).map((t) => t.trim())
    assert.deepEqual(menu, ['概览', '客户端', '代理规则', '流量统计', '连接日志', '通知', '服务端设置'])
    assert.equal((await page.locator('.el-menu-item.is-active').innerText()).trim(), '概览')

    // The session lives in the server's cookie only; the browser keeps display choices alone.
    const stored = await page.evaluate((display) => [Object.keys(localStorage).filter((key) => !display.includes(key)), sessionStorage.length], DISPLAY_KEYS)
    assert.deepEqual(stored, [[], 0])
  })

  test('creating a client shows its secret once, copyable', async () => {
    await openMenu('客户端', '/clients')
    await page.getByRole('button', { name: '新建客户端' }).click()
    const create = dialog('新建客户端')
    await create.waitFor()
    await create.getByRole('button', { name: '创建' }).click()
    await fieldError(create, '名称', '客户端名称不能为空')
    // A name the server would refuse never leaves the browser.
    const refused = await requestsDuring(async () => {
      await formItem(create, '名称').locator('input').fill('a/b')
      await create.getByRole('button', { name: '创建' }).click()
      await fieldError(create, '名称', '客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线')
    })
    assert.deepEqual(refused.map((r) => r.method()), [])
    assert.equal(await create.isVisible(), true)

    await formItem(create, '名称').locator('input').fill(`  ${client.name}  `)
    await formItem(create, '备注').locator('input').fill('e2e')
    await create.getByRole('button', { name: '创建' }).click()

    const secretDialog = dialog('客户端密钥')
    await secretDialog.waitFor()
    const secret = (await secretDialog.locator('.secret').innerText()).trim()
    assert.match(secret, /^sk_[0-9a-f]{48}$/)
    createdSecret = secret
    await secretDialog.locator('.el-alert', { hasText: '密钥只显示这一次，关闭后无法再次查看，请立即保存。' }).waitFor()
    await browser.shot('04-client-secret')

    await secretDialog.locator('.secret-box').getByRole('button', { name: '复制' }).click()
    await toast('已复制')
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), secret)
    assert.equal(await secretDialog.getByText('填入客户端面板').count(), 0)

    // The same dialog tells how to connect, with the secret filled in.
    const agent = tomlValues(await codeText(secretDialog, 'tollgard-agent.toml'))
    assert.deepEqual(Object.keys(agent), ['server_url', 'client_id', 'client_key', 'frpc_bin', 'frpc_config_path', 'state_dir'])
    assert.equal(agent.server_url, base)
    assert.match(agent.client_id, /^cli_[0-9a-f]+$/)
    assert.equal(agent.client_key, secret)
    assert.equal(await codeText(secretDialog, '启动命令'), AGENT_COMMAND)
    await secretDialog.getByRole('tab', { name: '手动配置 frpc' }).click()
    const frpc = await codeText(secretDialog, 'frpc.toml')
    const created = (await adminGet('/clients')).find((c) => c.client_id === agent.client_id)
    const served = await frpcConfigOf(created.id)
    assert.ok(served.includes(SECRET_PLACEHOLDER), 'the server keeps the placeholder')
    assert.equal(frpc, served.split(SECRET_PLACEHOLDER).join(secret))
    assert.match(frpc, new RegExp(`^metadatas\\.client_key = "${secret}"$`, 'm'))
    await browser.shot('04c-client-secret-frpc')

    // A click beside the dialog does not close it; the close button does.
    await page.mouse.click(20, 450)
    await page.waitForTimeout(300)
    assert.equal(await secretDialog.isVisible(), true)
    await secretDialog.locator('.el-dialog__headerbtn').click()
    await secretDialog.waitFor({ state: 'hidden' })

    const listed = await adminGet('/clients')
    assert.equal(listed.length, 1)
    Object.assign(client, { id: listed[0].id, client_id: listed[0].client_id })
    assert.equal(listed[0].name, client.name)
    assert.equal(listed[0].secret_hint, secret.slice(-4))
    assert.ok(!JSON.stringify(listed).includes(secret))

    const clientRow = row(client.client_id)
    await clientRow.waitFor()
    const cells = await cellTexts(clientRow)
    assert.match(cells[0], new RegExp(`^${client.name}\\s+${client.client_id}$`))
    assert.equal(cells[1], '离线')
    assert.deepEqual(await clientRow.locator('.perm-tags .el-tag').allInnerTexts(), ['TCP', 'UDP', 'HTTP', 'HTTPS'])
    assert.ok(!(await page.content()).includes(secret), 'the secret is gone from the page')
    await browser.shot('03-clients')
  })

  test('the agent column shows the last status report of the client\'s tollgard-agent', async () => {
    const tag = row(client.client_id).locator('.agent-tag')
    const popover = page.locator('.agent-report-popover:visible')
    const hidePopover = async () => {
      await page.mouse.move(0, 0)
      await popover.waitFor({ state: 'hidden' })
    }
    // Reloads the list with its button and returns this client's item of the paged answer, as
    // asked after the report.
    const reload = async () => {
      const [asked] = await Promise.all([waitForApi('/clients?page=1&page_size=20'), page.getByRole('button', { name: '刷新' }).click()])
      const answer = await asked.response()
      return (await answer.json()).items.find((c) => c.client_id === client.client_id)
    }

    // Nothing reported yet.
    assert.equal((await tag.innerText()).trim(), '未上报')
    assert.match(await tag.getAttribute('class'), /\bel-tag--info\b/)
    await tag.hover()
    await popover.getByText(exact('服务端启动以来未收到此客户端 tollgard-agent 的状态上报。')).waitFor()
    await hidePopover()

    // What the client's agent does: sign in with its credentials, then report.
    const agentPost = (apiPath, body, token) =>
      fetch(base + '/api/client/v1' + apiPath, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
        body: JSON.stringify(body),
      })
    const auth = await agentPost('/auth', { client_id: client.client_id, client_key: createdSecret })
    assert.equal(auth.status, 200, 'POST /api/client/v1/auth')
    const { token } = await auth.json()
    assert.match(token, /^[0-9a-f]{48}$/)

    // frpc stopped, without proxies.
    assert.equal((await agentPost('/report', { frpc_running: false, proxies: [] }, token)).status, 200)
    const stopped = await reload()
    assert.equal(stopped.agent_report.frpc_running, false)
    await tag.filter({ hasText: exact('frpc 未运行') }).waitFor()
    assert.match(await tag.getAttribute('class'), /\bel-tag--danger\b/)
    await tag.hover()
    await popover.locator('.agent-report').getByText(exact('没有代理')).waitFor()
    await hidePopover()

    // frpc running, its one proxy refused by frps.
    const sent = utcStamp(Date.now() - 1000)
    const body = { frpc_running: true, proxies: [{ name: 'ssh', status: 'start error', error: 'port already used' }] }
    assert.equal((await agentPost('/report', body, token)).status, 200)
    const running = await reload()
    assert.deepEqual(running.agent_report.proxies, body.proxies)
    assert.ok(running.agent_report.reported_at >= sent, `reported at ${running.agent_report.reported_at}`)
    await tag.filter({ hasText: exact('frpc 运行中') }).waitFor()
    assert.match(await tag.getAttribute('class'), /\bel-tag--success\b/)

    await tag.hover()
    const report = popover.locator('.agent-report')
    await report.waitFor()
    assert.equal((await report.locator('.agent-report-title').innerText()).trim(), 'tollgard-agent 最近上报')
    const lines = report.locator('.agent-proxy')
    assert.equal(await lines.count(), 1)
    assert.equal((await lines.locator('.agent-proxy-name').innerText()).trim(), 'ssh')
    const state = lines.locator('.el-tag')
    assert.equal((await state.innerText()).trim(), '启动失败')
    assert.match(await state.getAttribute('class'), /\bel-tag--danger\b/)
    assert.equal((await lines.locator('.agent-proxy-error').innerText()).trim(), 'port already used')
    assert.match((await report.locator('.agent-report-time').innerText()).trim(), /^上报时间 \d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/)
    await browser.shot('03c-clients-agent-report')
    await hidePopover()

    // On a phone the tag is on the client's card, and the report fits the screen.
    await page.setViewportSize({ width: 390, height: 844 })
    try {
      await card(client.client_id).locator('.agent-tag').hover()
      await report.waitFor()
      const box = await popover.boundingBox()
      assert.ok(box.x >= 0 && box.x + box.width <= 390, `popover from ${box.x} to ${box.x + box.width}`)
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page fits 390 px')
      await browser.shot('03d-clients-agent-report-390')
      await hidePopover()
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 })
    }
  })

  test('the 接入 action shows the agent configuration and the frpc.toml to copy or download', async () => {
    await row(client.client_id).getByRole('button', { name: '接入' }).click()
    const guide = dialog(`接入客户端 ${client.name}`)
    await guide.waitFor()
    const agentText = await codeText(guide, 'tollgard-agent.toml')
    assert.deepEqual(tomlValues(agentText), {
      server_url: base,
      client_id: client.client_id,
      client_key: SECRET_PLACEHOLDER,
      frpc_bin: 'frpc',
      frpc_config_path: '/var/lib/tollgard-agent/frpc.toml',
      state_dir: '/var/lib/tollgard-agent',
    })
    assert.equal(await codeText(guide, '启动命令'), AGENT_COMMAND)
    await guide.getByText(`请把 ${SECRET_PLACEHOLDER} 换成创建或重置客户端时显示的密钥`).waitFor()
    await browser.shot('04a-client-connect-agent')

    const agentBlock = codeBlock(guide, 'tollgard-agent.toml')
    await agentBlock.getByRole('button', { name: '复制' }).click()
    await toast('已复制')
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), agentText)
    const [agentDownload] = await Promise.all([page.waitForEvent('download'), agentBlock.getByRole('button', { name: '下载' }).click()])
    assert.equal(agentDownload.suggestedFilename(), 'tollgard-agent.toml')
    assert.equal(fs.readFileSync(await agentDownload.path(), 'utf8'), agentText)

    await guide.getByRole('tab', { name: '手动配置 frpc' }).click()
    const served = await frpcConfigOf(client.id)
    assert.equal(await codeText(guide, 'frpc.toml'), served)
    assert.match(served, new RegExp(`^user = "${client.client_id}"$`, 'm'))
    const frpcBlock = codeBlock(guide, 'frpc.toml')
    const [frpcDownload] = await Promise.all([page.waitForEvent('download'), frpcBlock.getByRole('button', { name: '下载' }).click()])
    assert.equal(frpcDownload.suggestedFilename(), 'frpc.toml')
    assert.equal(fs.readFileSync(await frpcDownload.path(), 'utf8'), served)
    await browser.shot('04b-client-connect-frpc')
    await guide.locator('.el-dialog__headerbtn').click()
    await guide.waitFor({ state: 'hidden' })
  })

  test('editing permissions stores them and shows them in the list', async () => {
    await row(client.client_id).getByRole('button', { name: '权限' }).click()
    const perms = dialog('客户端权限')
    await perms.waitFor()
    assert.equal(await formItem(perms, '名称').locator('input').inputValue(), client.name)
    const labels = (await perms.locator('.switch-cell').allInnerTexts()).map((t) => t.trim())
    assert.deepEqual(labels, ['TCP', 'UDP', 'HTTP', 'HTTPS', 'STCP（预留）', 'SUDP（预留）', '允许远端端口', '允许自定义域名', '允许子域名'])

    await perms.locator('.switch-cell', { hasText: exact('UDP') }).locator('.el-switch').click()
    await perms.locator('.switch-cell', { hasText: exact('允许子域名') }).locator('.el-switch').click()
    await formItem(perms, '端口范围').locator('input').fill('10000-20000')
    await setNumber(formItem(perms, '代理数上限'), 5)
    await browser.shot('05-client-permissions')
    await perms.getByRole('button', { name: '保存' }).click()
    await toast('已保存，配置将在客户端刷新后生效')
    await perms.waitFor({ state: 'hidden' })

    const [stored] = await adminGet('/clients')
    assert.equal(stored.allow_udp, false)
    assert.equal(stored.allow_subdomain, true)
    assert.equal(stored.allowed_ports, '10000-20000')
    assert.equal(stored.max_proxies, 5)
    assert.equal(stored.remark, 'e2e')
    assert.equal(stored.enabled, true)

    const clientRow = row(client.client_id)
    await clientRow.locator('.muted', { hasText: exact('端口 10000-20000') }).waitFor()
    // A removed tag fades out before it leaves the page.
    await clientRow.locator('.perm-tags .el-tag', { hasText: exact('UDP') }).waitFor({ state: 'detached' })
    assert.deepEqual(await clientRow.locator('.perm-tags .el-tag').allInnerTexts(), ['TCP', 'HTTP', 'HTTPS'])
  })

  test('the enable switch, reconnect and secret reset act on the client', async () => {
    const clientRow = row(client.client_id)
    await clientRow.locator('.el-switch').click()
    await toast('客户端已禁用')
    assert.equal((await adminGet('/clients'))[0].enabled, false)
    // A disabled client's agent stops frpc: its last report is gone.
    await clientRow.locator('.agent-tag', { hasText: exact('未上报') }).waitFor()
    await clientRow.locator('.el-switch').click()
    await toast('客户端已启用')
    const before = (await adminGet('/clients'))[0]
    assert.equal(before.enabled, true)
    // The switch keeps every other setting as stored.
    assert.equal(before.allowed_ports, '10000-20000')

    await clientRow.getByRole('button', { name: '重连' }).click()
    await toast('已通知客户端重新拉取配置')
    assert.equal((await adminGet('/clients'))[0].config_version, before.config_version + 1)

    // Dismissing the confirmation sends nothing.
    const dismissed = await requestsDuring(async () => {
      await clientRow.getByRole('button', { name: '重置密钥' }).click()
      const box = await confirmBox()
      assert.equal(box.title, '重置密钥')
      assert.equal(box.message, `确定重置客户端「${client.name}」的密钥？旧密钥会立即失效，正在使用它的客户端会断开。`)
      assert.equal(box.danger, true)
      assert.equal(await box.confirmLabel(), '重置密钥')
      await box.cancel()
    })
    assert.deepEqual(dismissed.map((r) => r.url()), [])

    await clientRow.getByRole('button', { name: '重置密钥' }).click()
    await (await confirmBox()).confirm()
    const secretDialog = dialog('客户端密钥')
    await secretDialog.waitFor()
    const secret = (await secretDialog.locator('.secret').innerText()).trim()
    assert.match(secret, /^sk_[0-9a-f]{48}$/)
    await secretDialog.locator('.el-dialog__headerbtn').click()
    await secretDialog.waitFor({ state: 'hidden' })
    assert.equal((await adminGet('/clients'))[0].secret_hint, secret.slice(-4))
  })

  test('the client list refreshes by itself', async () => {
    const added = await adminSend('POST', '/clients', { name: 'added-elsewhere', remark: '' })
    // No click: the list asks again within 10 s of its last load.
    await row(added.client.client_id).waitFor({ timeout: 20_000 })
    await adminSend('DELETE', `/clients/${added.client.id}`)
    await row(added.client.client_id).waitFor({ state: 'detached', timeout: 20_000 })
  })

  test('the overview and the client list refresh every 10 s only while the tab is shown', async () => {
    // A browser of its own, whose clock the test moves instead of waiting 10 s at a time, and
    // whose admin API calls the page counts as it makes them.
    const other = await startBrowser(shotsDir)
    const tab = other.page
    const added = []
    const addClient = async (name) => {
      const answer = await adminSend('POST', '/clients', { name, remark: '' })
      added.push(answer.client)
      return answer.client
    }
    const calls = (name) => tab.evaluate((key) => window.listCalls[key], name)
    // What a page shows once its tab is hidden or shown again, as the browser tells it.
    const showTab = (shown) =>
      tab.evaluate(async (state) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' })
        document.dispatchEvent(new Event('visibilitychange'))
        // The page's watchers run before this resolves.
        await Promise.resolve()
      }, shown ? 'visible' : 'hidden')
    try {
      await tab.clock.install()
      await tab.addInitScript(() => {
        window.listCalls = { overview: 0, clients: 0 }
        const send = window.fetch
        window.fetch = (resource, ...rest) => {
          const target = String(resource).split('?')[0]
          if (target === '/api/admin/overview') window.listCalls.overview += 1
          if (target === '/api/admin/clients') window.listCalls.clients += 1
          return send(resource, ...rest)
        }
      })
      await tab.goto(base + '/')
      await tab.getByPlaceholder('管理员账号').fill(ADMIN_USER)
      await tab.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
      await tab.getByRole('button', { name: '登录' }).click()
      await tab.waitForURL(/#\/dashboard$/)

      // The overview: the count of clients is the sign of each load.
      const known = (await adminGet('/clients')).length
      const clientCount = (n) =>
        tab
          .locator('.stat-card', { has: tab.locator('.stat-label', { hasText: exact('客户端在线') }) })
          .locator('.stat-value', { hasText: new RegExp(`^0\\s*\\/ ${n}$`) })
      await clientCount(known).waitFor()
      await addClient('refresh-shown')
      await tab.clock.runFor(10_000)
      await clientCount(known + 1).waitFor()

      await showTab(false)
      const hiddenFrom = await calls('overview')
      await addClient('refresh-hidden')
      await tab.clock.runFor(35_000)
      assert.equal(await calls('overview'), hiddenFrom, 'the hidden overview asked the server')
      assert.equal(await clientCount(known + 1).count(), 1)
      // Shown again: the refresh that fell due runs at once, and the 10 s cycle goes on.
      await showTab(true)
      assert.equal(await calls('overview'), hiddenFrom + 1)
      await clientCount(known + 2).waitFor()
      await addClient('refresh-again')
      await tab.clock.runFor(10_000)
      await clientCount(known + 3).waitFor()
      assert.equal(await calls('overview'), hiddenFrom + 2)

      // The client list: a row is the sign of each load.
      await tab.locator('.el-menu-item', { hasText: exact('客户端') }).click()
      await tab.waitForURL(/#\/clients$/)
      const listed = (name) => tab.locator('.el-table__body tr.el-table__row', { hasText: name })
      await listed('refresh-again').waitFor()
      await addClient('list-shown')
      await tab.clock.runFor(10_000)
      await listed('list-shown').waitFor()

      await showTab(false)
      const listHiddenFrom = await calls('clients')
      await addClient('list-hidden')
      await tab.clock.runFor(35_000)
      assert.equal(await calls('clients'), listHiddenFrom, 'the hidden client list asked the server')
      assert.equal(await listed('list-hidden').count(), 0)
      await showTab(true)
      assert.equal(await calls('clients'), listHiddenFrom + 1)
      await listed('list-hidden').waitFor()
      await addClient('list-again')
      await tab.clock.runFor(10_000)
      await listed('list-again').waitFor()
      assert.equal(await calls('clients'), listHiddenFrom + 2)
      assert.deepEqual(other.blocked, [], 'the content security policy refused part of the console')
    } finally {
      await other.close()
      for (const made of added) await adminSend('DELETE', `/clients/${made.id}`)
    }
  })

  test('the client list comes a page at a time, and the search narrows it', async () => {
    for (let i = 1; i <= 25; i++) {
      await adminSend('POST', '/clients', { name: `host-${String(i).padStart(2, '0')}`, remark: i % 2 === 0 ? 'rack-b' : 'rack-a' })
    }
    const listed = await adminGet('/clients')
    assert.equal(listed.length, 26)
    for (const c of listed) if (c.name.startsWith('host-')) extras[c.name] = c
    const hosts = (...numbers) => numbers.map((n) => `host-${String(n).padStart(2, '0')}`)
    const range = (from, to) => Array.from({ length: from - to + 1 }, (_, i) => from - i)
    const names = page.locator('.el-table__body tr.el-table__row .name')

    // Newest first, 20 to a page.
    const [first] = await Promise.all([waitForApi('/clients?'), page.getByRole('button', { name: '刷新' }).click()])
    assert.equal(searchOf(first), '?page=1&page_size=20')
    await pagerTotal('共 26 条').waitFor()
    await waitForTexts(names, hosts(...range(25, 6)))
    await browser.shot('03a-clients-paged')

    const [second] = await Promise.all([waitForApi('/clients?'), pagerButton(2).click()])
    assert.equal(searchOf(second), '?page=2&page_size=20')
    await waitForTexts(names, [...hosts(5, 4, 3, 2, 1), client.name])

    // A delete loads the page shown again.
    await row('host-03').getByRole('button', { name: '删除' }).click()
    const question = await confirmBox()
    assert.equal(question.title, '删除客户端')
    assert.equal(question.message, '删除客户端 host-03？它没有代理规则。此操作无法撤销。')
    assert.equal(question.danger, true)
    const [reloaded] = await Promise.all([waitForApi('/clients?'), question.confirm()])
    assert.equal(searchOf(reloaded), '?page=2&page_size=20')
    await toast('已删除')
    await pagerTotal('共 25 条').waitFor()
    await waitForTexts(names, [...hosts(5, 4, 2, 1), client.name])

    // Another page size starts again at the first page.
    const [bigger] = await Promise.all([waitForApi('/clients?'), choose(page.locator('.el-pagination .el-select'), '50条/页')])
    assert.equal(searchOf(bigger), '?page=1&page_size=50')
    await waitForTexts(names, [...hosts(...range(25, 4)), ...hosts(2, 1), client.name])

    // Typing sends one search once it pauses; case does not matter.
    const search = page.getByPlaceholder('搜索名称 / 客户端 ID / 备注')
    const typed = await requestsDuring(() => search.pressSequentially('HOST-0', { delay: 60 }), 800)
    assert.deepEqual(typed.map(searchOf), ['?page=1&page_size=50&q=HOST-0'])
    await pagerTotal('共 8 条').waitFor()
    await waitForTexts(names, hosts(9, 8, 7, 6, 5, 4, 2, 1))

    // The remark and the client ID are searched too.
    await search.fill('rack-b')
    await pagerTotal('共 12 条').waitFor()
    await waitForTexts(names, hosts(...range(24, 2).filter((n) => n % 2 === 0)))
    await search.fill(extras['host-17'].client_id.toUpperCase())
    await pagerTotal('共 1 条').waitFor()
    await waitForTexts(names, ['host-17'])
    await browser.shot('03b-clients-search')

    // Enter searches at once, and only once.
    const entered = await requestsDuring(async () => {
      await search.fill('host-2')
      await search.press('Enter')
    }, 800)
    assert.deepEqual(entered.map(searchOf), ['?page=1&page_size=50&q=host-2'])
    await waitForTexts(names, hosts(25, 24, 23, 22, 21, 20))

    // The clear button shows every client again, with one request.
    await search.hover()
    const cleared = await requestsDuring(() => page.locator('.toolbar .el-input__clear').click(), 800)
    assert.deepEqual(cleared.map(searchOf), ['?page=1&page_size=50'])
    await pagerTotal('共 25 条').waitFor()

    // When the last row of the last page goes, the page before it is shown.
    await Promise.all([waitForApi('/clients?'), choose(page.locator('.el-pagination .el-select'), '20条/页')])
    await search.fill('host')
    await pagerTotal('共 24 条').waitFor()
    await Promise.all([waitForApi('/clients?page=2'), pagerButton(2).click()])
    await waitForTexts(names, hosts(5, 4, 2, 1))
    for (const name of hosts(5, 4, 2)) await adminSend('DELETE', `/clients/${extras[name].id}`)
    await row('host-01').getByRole('button', { name: '删除' }).click()
    const pages = await requestsDuring(async () => {
      await (await confirmBox()).confirm()
      await toast('已删除')
    }, 800)
    assert.deepEqual(pages.filter((r) => r.method() === 'GET').map(searchOf), [
      '?page=2&page_size=20&q=host',
      '?page=1&page_size=20&q=host',
    ])
    await pagerTotal('共 20 条').waitFor()
    await waitForTexts(names, hosts(...range(25, 6)))
    assert.equal((await page.locator('.el-pager li.is-active').innerText()).trim(), '1')
    for (const name of hosts(5, 4, 3, 2, 1)) delete extras[name]
  })

  test('client selectors ask the server for a page of matching clients and keep the chosen name', async () => {
    const options = page.locator('.el-select-dropdown__item:visible')
    const selectText = async (select) => (await select.locator('.el-select__placeholder').innerText()).trim()

    const proxiesVisit = await requestsDuring(() => openMenu('代理规则', '/proxies'))
    assert.deepEqual(proxiesVisit.filter(wholeClientList), [])
    const filter = page.locator('.toolbar .client-filter')
    const proxyRequest = (r) => new URL(r.url()).pathname === '/api/admin/proxies' && r.method() === 'GET'

    // Opening shows the first 20 of the 21 clients, newest first.
    const [opened] = await Promise.all([waitForApi('/clients?'), filter.click()])
    assert.equal(searchOf(opened), '?page=1&page_size=20')
    await waitForTexts(options, Array.from({ length: 20 }, (_, i) => `host-${String(25 - i).padStart(2, '0')}`))
    await browser.shot('06a-client-select')

    const [narrowed] = await Promise.all([waitForApi('/clients?'), filter.locator('input').fill('host-1')])
    assert.equal(searchOf(narrowed), '?page=1&page_size=20&q=host-1')
    await waitForTexts(options, ['host-19', 'host-18', 'host-17', 'host-16', 'host-15', 'host-14', 'host-13', 'host-12', 'host-11', 'host-10'])
    const [filtered] = await Promise.all([page.waitForRequest(proxyRequest), options.filter({ hasText: exact('host-12') }).click()])
    assert.equal(searchOf(filtered), `?client_id=${extras['host-12'].id}&page=1&page_size=20`)
    assert.equal(await selectText(filter), 'host-12')

    // A search that misses the chosen client leaves its name on the selector.
    await filter.click()
    await Promise.all([waitForApi('/clients?page=1&page_size=20&q=NAS'), filter.locator('input').fill('NAS')])
    await options.filter({ hasText: exact(client.name) }).waitFor()
    // The first Escape empties the typed text, the second closes the list.
    await page.keyboard.press('Escape')
    await page.keyboard.press('Escape')
    await options.first().waitFor({ state: 'hidden' })
    assert.equal(await selectText(filter), 'host-12')

    // A new rule is for the client of the filter.
    const editor = dialog('新增代理')
    const editorClient = formItem(editor, '客户端').locator('.el-select')
    await page.getByRole('button', { name: '新增代理' }).click()
    await editor.waitFor()
    assert.equal(await selectText(editorClient), `host-12 (${extras['host-12'].client_id})`)
    await editor.getByRole('button', { name: '取消' }).click()
    await editor.waitFor({ state: 'hidden' })

    await filter.hover()
    const [all] = await Promise.all([page.waitForRequest(proxyRequest), filter.locator('.el-select__clear').click()])
    assert.equal(searchOf(all), '?page=1&page_size=20')

    // Without a filter it is the newest client; another is found by searching.
    await page.getByRole('button', { name: '新增代理' }).click()
    await editor.waitFor()
    assert.equal(await selectText(editorClient), `host-25 (${extras['host-25'].client_id})`)
    await editorClient.click()
    await Promise.all([waitForApi('/clients?page=1&page_size=20&q=%E5%8A%9E%E5%85%AC'), editorClient.locator('input').fill('办公')])
    await options.filter({ hasText: exact(`${client.name} (${client.client_id})`) }).click()
    assert.equal(await selectText(editorClient), `${client.name} (${client.client_id})`)
    await editor.getByRole('button', { name: '取消' }).click()
    await editor.waitFor({ state: 'hidden' })

    // The traffic and log pages do not load every client either.
    const trafficVisit = await requestsDuring(() => openMenu('流量统计', '/traffic'))
    assert.deepEqual(trafficVisit.filter(wholeClientList), [])
    const logsVisit = await requestsDuring(() => openMenu('连接日志', '/logs'))
    assert.deepEqual(logsVisit.filter(wholeClientList), [])
    const [logFilter] = await Promise.all([waitForApi('/clients?'), page.locator('.toolbar .client-filter').click()])
    assert.equal(searchOf(logFilter), '?page=1&page_size=20')
    await options.filter({ hasText: exact('host-20') }).waitFor()
    await page.keyboard.press('Escape')
    await options.first().waitFor({ state: 'hidden' })

    for (const extra of Object.values(extras)) await adminSend('DELETE', `/clients/${extra.id}`)
    assert.deepEqual((await adminGet('/clients')).map((c) => c.name), [client.name])
  })

  test('adding tcp and http rules, with the server refusing a port outside the range', async () => {
    await openMenu('代理规则', '/proxies')
    await page.locator('.toolbar-title', { hasText: exact('代理规则') }).waitFor()
    await page.getByRole('button', { name: '新增代理' }).click()
    const editor = dialog('新增代理')
    await editor.waitFor()
    // The only client is chosen already.
    assert.match(await formItem(editor, '客户端').locator('.el-select').innerText(), new RegExp(`${client.name} \\(${client.client_id}\\)`))
    assert.equal(await formItem(editor, '本地 IP').locator('input').inputValue(), '127.0.0.1')

    await editor.getByRole('button', { name: '保存' }).click()
    await fieldError(editor, '代理名称', '代理名称不能为空')

    await formItem(editor, '代理名称').locator('input').fill('ssh')
    await setNumber(formItem(editor, '本地端口'), 22)
    await setNumber(formItem(editor, '远端端口'), 30000)
    await formItem(editor, '本地 IP').locator('input').fill('300.1.1.1')
    // The browser knows the client's allowed ports and the address rules: nothing is sent.
    const checked = await requestsDuring(async () => {
      await editor.getByRole('button', { name: '保存' }).click()
      await fieldError(editor, '远端端口', '远端端口 30000 不在允许范围内（10000-20000）')
      await fieldError(editor, '本地 IP', '本地地址格式错误: 300.1.1.1')
    })
    assert.deepEqual(checked.map((r) => r.method()), [])
    assert.equal(await editor.isVisible(), true)
    await browser.shot('07-proxy-editor')
    // Editing a field takes its message away.
    await formItem(editor, '本地 IP').locator('input').fill('127.0.0.1')
    await formItem(editor, '本地 IP').locator('.el-form-item__error').waitFor({ state: 'detached' })

    await setNumber(formItem(editor, '远端端口'), 10022)
    await editor.getByRole('button', { name: '保存' }).click()
    await toast('已保存')
    await editor.waitFor({ state: 'hidden' })

    const sshRow = row(`${client.client_id}.ssh`)
    await sshRow.waitFor()
    const cells = await cellTexts(sshRow)
    assert.deepEqual(cells.slice(0, 5), [`ssh\n${client.client_id}.ssh`, client.name, 'tcp', '127.0.0.1:22', '端口 10022'])
    // Unknown until the next synchronisation pass finds it missing at frps.
    assert.equal(cells[5], '默认')
    assert.ok(['未知', '已停止'].includes(cells[6]), cells[6])

    // An http rule: the remote port gives way to domains, subdomain and paths.
    await page.getByRole('button', { name: '新增代理' }).click()
    await editor.waitFor()
    await formItem(editor, '代理名称').locator('input').fill('web')
    await choose(formItem(editor, '代理类型').locator('.el-select'), 'HTTP')
    assert.equal(await formItem(editor, '远端端口').count(), 0)
    await formItem(editor, '自定义域名').locator('input').fill('a.example.com, b.example.com')
    await formItem(editor, '子域名').locator('input').fill('demo')
    await formItem(editor, '路径').locator('input').fill('/api')
    await editor.getByRole('button', { name: '保存' }).click()
    await toast('已保存')
    await editor.waitFor({ state: 'hidden' })

    const webRow = row(`${client.client_id}.web`)
    await webRow.waitFor()
    assert.equal((await cellTexts(webRow))[4], 'a.example.com,b.example.com')
    const web = (await adminGet('/proxies')).find((p) => p.name === 'web')
    assert.equal(web.type, 'http')
    assert.equal(web.remote_port, 0)
    assert.equal(web.subdomain, 'demo')
    assert.equal(web.locations, '/api')

    // A third rule, saved disabled, for the dashboard's counts.
    await page.getByRole('button', { name: '新增代理' }).click()
    await editor.waitFor()
    await formItem(editor, '代理名称').locator('input').fill('db')
    await setNumber(formItem(editor, '本地端口'), 5432)
    // A port another rule holds is known to the server alone: its answer shows under the field.
    await setNumber(formItem(editor, '远端端口'), 10022)
    await formItem(editor, '启用').locator('.el-switch').click()
    await editor.getByRole('button', { name: '保存' }).click()
    await fieldError(editor, '远端端口', '远端端口 10022 已被代理 ssh 使用')
    await browser.shot('07a-proxy-editor-server-refusal')
    await setNumber(formItem(editor, '远端端口'), 15432)
    await editor.getByRole('button', { name: '保存' }).click()
    await toast('已保存')
    await row(`${client.client_id}.db`).waitFor()
    await browser.shot('06-proxies')
  })

  test('the client filter reloads the list for one client', async () => {
    const filter = page.locator('.toolbar .client-filter')
    const [filtered] = await Promise.all([waitForApi(`/proxies?client_id=${client.id}`), choose(filter, client.name)])
    assert.ok(filtered)
    await filter.hover()
    const [all] = await Promise.all([
      page.waitForRequest((r) => new URL(r.url()).pathname === '/api/admin/proxies'),
      filter.locator('.el-select__clear').click(),
    ])
    assert.equal(searchOf(all), '?page=1&page_size=20')
  })

  test('toggling and deleting rules', async () => {
    // Deleting the client names the rules that go with it; dismissed here.
    await openMenu('客户端', '/clients')
    await row(client.client_id).getByRole('button', { name: '删除' }).click()
    const clientQuestion = await confirmBox()
    assert.equal(clientQuestion.message, `删除客户端 ${client.name} 及其 3 条代理规则？此操作无法撤销。`)
    await browser.shot('06c-client-delete-confirm')
    await clientQuestion.cancel()
    await page.locator('.el-message-box').waitFor({ state: 'hidden' })
    await openMenu('代理规则', '/proxies')

    const sshRow = row(`${client.client_id}.ssh`)
    await sshRow.locator('.el-switch').click()
    await toast('代理已停用')
    assert.equal((await adminGet('/proxies')).find((p) => p.name === 'ssh').enabled, false)
    await sshRow.locator('.el-switch').click()
    await toast('代理已启用')
    assert.equal((await adminGet('/proxies')).find((p) => p.name === 'ssh').enabled, true)

    const webRow = row(`${client.client_id}.web`)
    const dismissed = await requestsDuring(async () => {
      await webRow.getByRole('button', { name: '删除' }).click()
      const box = await confirmBox()
      assert.equal(box.title, '删除代理')
      assert.equal(box.message, `删除代理 web（${client.client_id}.web）？客户端下次拉取配置时会关闭这条隧道。`)
      assert.equal(box.danger, true)
      await browser.shot('06b-proxy-delete-confirm')
      await box.cancel()
    })
    // The reload that followed the switch may still read (its list, then the runtime); a dismissed
    // question sends nothing that changes anything.
    assert.deepEqual(dismissed.map((r) => r.method()).filter((m) => m !== 'GET'), [])

    await webRow.getByRole('button', { name: '删除' }).click()
    await (await confirmBox()).confirm()
    await toast('已删除')
    await webRow.waitFor({ state: 'detached' })
    assert.deepEqual((await adminGet('/proxies')).map((p) => p.name).sort(), ['db', 'ssh'])
  })

  test('the dashboard shows the counts, today\'s traffic and the frps runtime', async () => {
    const today = localDate(0)
    system.sql(
      `INSERT INTO traffic_logs (client_id, frp_name, stat_date, bytes_in, bytes_out, updated_at) VALUES
        (${client.id}, '${client.client_id}.ssh', '${today}', 1536, 2048, '${utcStamp()}'),
        (${client.id}, '${client.client_id}.db', '${today}', 1024, 0, '${utcStamp()}'),
        (${client.id}, '${client.client_id}.ssh', '${localDate(3)}', 1048576, 524288, '${utcStamp()}'),
        (${client.id}, '${client.client_id}.gone', '${localDate(10)}', 5000, 7000, '${utcStamp()}'),
        (${client.id}, '${client.client_id}.ssh', '${localDate(40)}', 1073741824, 1073741824, '${utcStamp()}')`,
    )
    // The first synchronisation pass reads the stand-in dashboard right after start.
    const deadline = Date.now() + 40_000
    while (!(await adminGet('/overview')).frps.reachable) {
      assert.ok(Date.now() < deadline, 'frps runtime never became reachable')
      await page.waitForTimeout(500)
    }

    await openMenu('概览', '/dashboard')
    const card = (label) => page.locator('.stat-card', { has: page.locator('.stat-label', { hasText: exact(label) }) })
    await card('客户端在线').locator('.stat-value', { hasText: /^0\s*\/ 1$/ }).waitFor()
    assert.match((await card('已启用代理').locator('.stat-value').innerText()).trim(), /^1\s*\/ 2$/)
    assert.equal((await card('今日入站流量').locator('.stat-value').innerText()).trim(), '2.50 KB')
    assert.equal((await card('今日出站流量').locator('.stat-value').innerText()).trim(), '2.00 KB')
    assert.equal((await card('客户端在线').locator('.stat-hint').innerText()).trim(), '已连接 / 总数')

    const value = async (label) =>
      (await page.locator('.el-descriptions__label', { hasText: exact(label) }).locator('xpath=following-sibling::td[1]').innerText()).trim()
    await page.locator('.section-header .el-tag', { hasText: exact('已连接') }).waitFor()
    assert.equal(await value('frps 版本'), '0.70.1')
    assert.equal(await value('在线客户端'), '0')
    assert.equal(await value('当前连接数'), '7')
    assert.equal(await value('总入站流量'), '1.50 KB')
    assert.equal(await value('总出站流量'), '3.00 MB')
    assert.match(await value('最近同步'), /^\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}$/)
    assert.equal(await page.locator('.runtime-error').count(), 0)
    const steps = (await page.locator('.el-step__title').allInnerTexts()).map((t) => t.trim())
    assert.deepEqual(steps, ['创建客户端', '添加代理', '客户端连接', '隧道生效'])
    await browser.shot('08-dashboard')

    // Each step leads to the page it names.
    for (const [step, hash] of [['创建客户端', '/clients'], ['添加代理', '/proxies'], ['客户端连接', '/clients'], ['隧道生效', '/proxies']]) {
      await page.locator('.el-step__title a', { hasText: exact(step) }).click()
      await page.waitForURL(new RegExp(`#${hash}$`))
      await page.goBack()
      await page.waitForURL(/#\/dashboard$/)
    }
  })

  test('the traffic page sums, charts and lists 7, 30 and 90 days', async () => {
    const [first] = await Promise.all([waitForApi('/traffic?days=30'), openMenu('流量统计', '/traffic')])
    assert.ok(!first.url().includes('client_id'))
    const totals = async () => (await page.locator('.total-value').allInnerTexts()).map((t) => t.trim())
    const dates = async () => (await page.locator('.el-table__body tr.el-table__row td:first-child').allInnerTexts()).map((t) => t.trim())

    await page.locator('.el-table__body tr.el-table__row').nth(3).waitFor()
    assert.deepEqual(await totals(), ['1.01 MB', '521 KB'])
    assert.deepEqual(await dates(), [localDate(0), localDate(0), localDate(3), localDate(10)])
    const proxies = (await page.locator('.el-table__body tr.el-table__row td:nth-child(3)').allInnerTexts()).map((t) => t.trim())
    // A row whose rule is gone shows its frps name.
    assert.deepEqual(proxies, ['db', 'ssh', 'ssh', `${client.client_id}.gone`])
    assert.equal((await cellTexts(row(`${client.client_id}.gone`)))[1], client.name)

    // Bars in the inbound colour are on the canvas.
    await page.waitForTimeout(800)
    const inboundPixels = await page.evaluate(() => {
      const canvas = document.querySelector('.chart canvas')
      if (!canvas) return -1
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
      let count = 0
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - 0x0e) < 6 && Math.abs(data[i + 1] - 0xa5) < 6 && Math.abs(data[i + 2] - 0xe9) < 6) count++
      }
      return count
    })
    assert.ok(inboundPixels > 50, `inbound bars drawn (${inboundPixels} pixels)`)
    await browser.shot('09-traffic')

    const days = page.locator('.toolbar .days-filter')
    await Promise.all([waitForApi('/traffic?days=7'), choose(days, '近 7 天')])
    await page.locator('.total-value', { hasText: exact('1.00 MB') }).waitFor()
    assert.deepEqual(await totals(), ['1.00 MB', '514 KB'])
    assert.deepEqual(await dates(), [localDate(0), localDate(0), localDate(3)])

    await Promise.all([waitForApi('/traffic?days=90'), choose(days, '近 90 天')])
    await page.locator('.el-table__body tr.el-table__row').nth(4).waitFor()
    assert.deepEqual(await totals(), ['1.00 GB', '1.00 GB'])

    await Promise.all([
      waitForApi(`/traffic?days=90&client_id=${client.id}`),
      choose(page.locator('.toolbar .client-filter'), client.name),
    ])
  })

  test('the traffic table pages and searches while the sums and the chart cover every matching row', async () => {
    const yesterday = localDate(1)
    const rows = []
    for (let i = 1; i <= 25; i++) {
      rows.push(`(${client.id}, '${client.client_id}.bulk-${String(i).padStart(2, '0')}', '${yesterday}', 1024, 2048, '${utcStamp()}')`)
    }
    system.sql(`INSERT INTO traffic_logs (client_id, frp_name, stat_date, bytes_in, bytes_out, updated_at) VALUES ${rows.join(',')}`)
    const totals = async () => (await page.locator('.total-value').allInnerTexts()).map((t) => t.trim())
    const proxyCells = page.locator('.el-table__body tr.el-table__row td:nth-child(3)')

    // Still 90 days of the one client, as the last step left them.
    const [all] = await Promise.all([waitForApi('/traffic?'), page.getByRole('button', { name: '刷新' }).click()])
    assert.equal(searchOf(all), `?days=90&client_id=${client.id}&page=1&page_size=20`)
    await pagerTotal('共 30 条').waitFor()
    assert.equal(await proxyCells.count(), 20)

    const search = page.getByPlaceholder('搜索代理名称')
    const [searched] = await Promise.all([waitForApi('/traffic?'), search.fill('bulk')])
    assert.equal(searchOf(searched), `?days=90&client_id=${client.id}&page=1&page_size=20&q=bulk`)
    await pagerTotal('共 25 条').waitFor()
    await page.locator('.total-value', { hasText: exact('25.00 KB') }).waitFor()
    assert.deepEqual(await totals(), ['25.00 KB', '50.00 KB'])
    // Same day, ordered by frp name.
    await waitForTexts(proxyCells, Array.from({ length: 20 }, (_, i) => `${client.client_id}.bulk-${String(i + 1).padStart(2, '0')}`))
    await browser.shot('09a-traffic-search')
    // The chart, once its bars have grown, as an image.
    const chartImage = async () => {
      await page.waitForTimeout(1500)
      return page.evaluate(() => document.querySelector('.chart canvas').toDataURL())
    }
    const firstPageChart = await chartImage()

    // The second page has the rest; the sums and the chart stay those of all 25 rows.
    const [second] = await Promise.all([waitForApi('/traffic?'), pagerButton(2).click()])
    assert.equal(searchOf(second), `?days=90&client_id=${client.id}&page=2&page_size=20&q=bulk`)
    await waitForTexts(proxyCells, [21, 22, 23, 24, 25].map((n) => `${client.client_id}.bulk-${n}`))
    assert.deepEqual(await totals(), ['25.00 KB', '50.00 KB'])
    assert.ok((await chartImage()) === firstPageChart, 'the chart does not change with the page')
    const dates = await page.locator('.el-table__body tr.el-table__row td:first-child').allInnerTexts()
    assert.deepEqual([...new Set(dates.map((t) => t.trim()))], [yesterday])

    // Another period starts again at the first page, keeping the search.
    const [week] = await Promise.all([waitForApi('/traffic?'), choose(page.locator('.toolbar .days-filter'), '近 7 天')])
    assert.equal(searchOf(week), `?days=7&client_id=${client.id}&page=1&page_size=20&q=bulk`)
    await waitForTexts(proxyCells, Array.from({ length: 20 }, (_, i) => `${client.client_id}.bulk-${String(i + 1).padStart(2, '0')}`))

    await search.fill('')
    await pagerTotal('共 28 条').waitFor()
    system.sql(`DELETE FROM traffic_logs WHERE frp_name LIKE '%.bulk-%'`)
  })

  test('the logs page filters and pages', async () => {
    const events = ['client_login', 'auth_fail', 'proxy_start', 'proxy_stop']
    const rows = []
    for (let i = 1; i <= 62; i++) {
      const event = events[i % 4]
      const level = event === 'auth_fail' ? 'warn' : i === 62 ? 'error' : 'info'
      const owner = i % 2 === 0 ? client.id : 0
      // Recent, so that the server's pruning of rows older than 30 days leaves them alone.
      const stamp = utcStamp(Date.now() - (100 - i) * 1000)
      rows.push(`(${owner}, '', '${event}', '${level}', '事件 ${i}', '10.0.0.${i}', '${stamp}')`)
    }
    system.sql(`INSERT INTO connection_logs (client_id, frp_name, event, level, message, ip, created_at) VALUES ${rows.join(',')}`)

    const [first] = await Promise.all([waitForApi('/logs?'), openMenu('连接日志', '/logs')])
    assert.equal(new URL(first.url()).search, '?page=1&page_size=50')
    const tableRows = page.locator('.el-table__body tr.el-table__row')
    await tableRows.nth(49).waitFor()
    assert.equal(await tableRows.count(), 50)
    assert.equal((await page.locator('.el-pagination__total').innerText()).trim(), '共 62 条')

    // Newest first: event 62, an error of the client; event 61, a warning without a client.
    const newest = await cellTexts(tableRows.nth(0))
    assert.deepEqual([newest[1], newest[2], newest[3], newest[4], newest[5]], ['错误', '代理注册', client.name, '事件 62', '10.0.0.62'])
    assert.ok(await tableRows.nth(0).locator('.el-tag--danger').count())
    const second = await cellTexts(tableRows.nth(1))
    assert.deepEqual([second[1], second[2], second[3]], ['警告', '认证失败', '-'])
    assert.ok(await tableRows.nth(1).locator('.el-tag--danger', { hasText: exact('认证失败') }).count())
    // The stored code shows on hover.
    await tableRows.nth(0).locator('.el-tag', { hasText: exact('代理注册') }).hover()
    await page.locator('.el-popper:visible', { hasText: exact('proxy_start') }).waitFor()
    assert.ok(await tableRows.nth(1).locator('.el-tag--warning').count())
    await browser.shot('10-logs')

    const [pageTwo] = await Promise.all([waitForApi('/logs?'), pagerButton(2).click()])
    assert.equal(new URL(pageTwo.url()).search, '?page=2&page_size=50')
    await page.waitForFunction(() => document.querySelectorAll('.el-table__body tr.el-table__row').length === 12)

    // "查询" starts again at the first page.
    const [again] = await Promise.all([waitForApi('/logs?'), page.getByRole('button', { name: '查询' }).click()])
    assert.equal(new URL(again.url()).search, '?page=1&page_size=50')
    await tableRows.nth(49).waitFor()
    await Promise.all([waitForApi('/logs?'), pagerButton(2).click()])
    await page.waitForFunction(() => document.querySelectorAll('.el-table__body tr.el-table__row').length === 12)

    // A chosen filter travels with the pager even before "查询".
    const noRequest = await requestsDuring(() => choose(page.locator('.toolbar .event-filter'), '认证失败'))
    assert.equal(noRequest.length, 0)
    const [paged] = await Promise.all([waitForApi('/logs?'), pagerButton(1).click()])
    assert.equal(new URL(paged.url()).search, '?page=1&page_size=50&event=auth_fail')
    await page.locator('.el-pagination__total', { hasText: exact('共 16 条') }).waitFor()

    const [searched] = await Promise.all([waitForApi('/logs?'), page.getByRole('button', { name: '查询' }).click()])
    assert.equal(new URL(searched.url()).search, '?page=1&page_size=50&event=auth_fail')
    await page.locator('.el-pagination__total', { hasText: exact('共 16 条') }).waitFor()
    assert.equal(await tableRows.count(), 16)
    assert.deepEqual([...new Set((await page.locator('.el-table__body tr.el-table__row td:nth-child(3)').allInnerTexts()).map((t) => t.trim()))], ['认证失败'])

    await choose(page.locator('.toolbar .client-filter'), client.name)
    await choose(page.locator('.toolbar .level-filter'), '错误')
    const [empty] = await Promise.all([waitForApi('/logs?'), page.getByRole('button', { name: '查询' }).click()])
    assert.equal(new URL(empty.url()).search, `?page=1&page_size=50&client_id=${client.id}&event=auth_fail&level=error`)
    await page.locator('.el-pagination__total', { hasText: exact('共 0 条') }).waitFor()
    assert.equal(await page.locator('.el-pager li').count(), 0)
  })

  test('settings load without secrets, preview, save and apply, and download', async () => {
    const token = system.sql("SELECT value FROM settings WHERE key = 'frps.token'")
    assert.ok(token.length > 4)
    await Promise.all([waitForApi('/settings/frps'), openMenu('服务端设置', '/settings')])
    const form = page.locator('.settings-form')
    const tokenInput = formItem(form, '全局 Token').locator('input')
    await page.waitForFunction(() => !document.querySelector('.page-card .el-loading-mask'))
    await page.locator(`input[placeholder="已设置，末尾 ${token.slice(-4)}，留空保持不变"]`).waitFor()
    assert.equal(await tokenInput.inputValue(), '')
    assert.equal(await formItem(form, '密码').locator('input').getAttribute('placeholder'), '已设置，留空保持不变')
    assert.equal(await formItem(form, '密码').locator('input').inputValue(), '')
    assert.equal(await formItem(form, '控制端口').locator('input').inputValue(), system.sql("SELECT value FROM settings WHERE key = 'frps.bind_port'"))
    // TLS is forced unless the stored setting says otherwise (the default is "true").
    const tlsForced = system.sql("SELECT value FROM settings WHERE key = 'frps.tls_force'") === 'true'
    assert.ok(tlsForced)
    assert.equal(await formItem(form, '强制 TLS').locator('.el-switch.is-checked').count(), 1)
    assert.ok(!(await page.content()).includes(token), 'the stored token never reaches the page')
    // The tag shown before the answer arrived fades out.
    await page.locator('.info-row .el-tag', { hasText: exact('不可用') }).waitFor({ state: 'detached' })
    const info = (await page.locator('.info-row').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim())
    assert.deepEqual(info, [`frps 配置路径 ${system.frpsConfigPath}`, '客户端回连地址 127.0.0.1', 'frps 状态 已连接'])
    await browser.shot('11-settings')

    // Two listeners on one port are refused in the browser, under the field, before any question.
    const httpPort = await formItem(form, 'HTTP 虚拟主机端口').locator('input').inputValue()
    const bindPort = await formItem(form, '控制端口').locator('input').inputValue()
    const clash = await requestsDuring(async () => {
      await setNumber(formItem(form, 'HTTP 虚拟主机端口'), bindPort)
      await page.getByRole('button', { name: '保存并应用' }).click()
      await fieldError(form, 'HTTP 虚拟主机端口', `HTTP 虚拟主机端口与控制端口不能使用同一端口 ${bindPort}`)
    })
    assert.deepEqual(clash.map((r) => r.method()), [])
    assert.equal(await page.locator('.el-message-box:visible').count(), 0)
    await browser.shot('11a-settings-field-error')
    await setNumber(formItem(form, 'HTTP 虚拟主机端口'), httpPort)

    // A long refusal (frps's own check of the file) stays on the page until it is closed.
    const verifyOutput = 'frps 配置校验失败: exit status 1\n' + Array.from({ length: 8 }, (_, i) => `line ${i + 1}: frps said something long about the file`).join('\n')
    const saveRoute = (url) => url.pathname === '/api/admin/settings/frps'
    await page.route(saveRoute, (route) =>
      route.request().method() === 'POST'
        ? route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: verifyOutput }) })
        : route.fallback(),
    )
    await page.getByRole('button', { name: '保存并应用' }).click()
    await (await confirmBox()).confirm()
    const refusal = page.locator('.form-alert')
    await refusal.waitFor()
    assert.equal((await refusal.locator('.form-alert-text').innerText()).trim(), verifyOutput)
    assert.equal(await page.locator('.el-message', { hasText: 'frps 配置校验失败' }).count(), 0)
    await browser.shot('11b-settings-refusal')
    await page.unroute(saveRoute)
    await refusal.locator('.el-alert__close-btn').click()
    await refusal.waitFor({ state: 'detached' })

    // The preview renders the stored token although the field is empty, and the edited value.
    await setNumber(formItem(form, '保留天数'), 9)
    await page.getByRole('button', { name: '预览配置' }).click()
    const preview = dialog('frps.toml 预览')
    await preview.waitFor()
    const previewText = await preview.locator('pre').innerText()
    assert.ok(previewText.includes(`auth.token = "${token}"`), 'preview carries the stored token')
    assert.match(previewText, /^maxDays = 9$/m)
    await browser.shot('12-settings-preview')
    await preview.locator('.el-dialog__headerbtn').click()
    await preview.waitFor({ state: 'hidden' })

    // Dismissing the confirmation sends nothing.
    const dismissed = await requestsDuring(async () => {
      await page.getByRole('button', { name: '保存并应用' }).click()
      const box = await confirmBox()
      assert.equal(box.title, '保存并应用')
      assert.equal(box.message, '保存后会重新生成 frps.toml 并重启 frps 服务，所有隧道会短暂中断。确定继续？')
      assert.equal(await box.confirmLabel(), '确定应用')
      await box.cancel()
    })
    assert.deepEqual(dismissed.map((r) => r.method()), [])

    await page.getByRole('button', { name: '保存并应用' }).click()
    const [saved, reloaded] = await Promise.all([
      waitForApi('/settings/frps', 'POST'),
      waitForApi('/settings/frps', 'GET'),
      (await confirmBox()).confirm(),
    ])
    assert.ok(reloaded, 'the form is loaded again after the save')
    const sent = saved.postDataJSON()
    assert.equal(sent['frps.log_max_days'], '9')
    assert.equal(sent['frps.token'], '')
    assert.equal(sent['frps.dashboard_password'], '')
    assert.equal(sent['frps.tls_force'], 'true')
    assert.ok(Object.values(sent).every((v) => typeof v === 'string'))
    await toast('配置已保存并应用')
    assert.equal(system.sql("SELECT value FROM settings WHERE key = 'frps.log_max_days'"), '9')
    assert.equal(system.sql("SELECT value FROM settings WHERE key = 'frps.token'"), token)
    // frps got exactly the file the preview showed.
    const applied = fs.readFileSync(system.frpsConfigPath, 'utf8')
    assert.equal(applied.trim(), previewText.trim())
    assert.equal(await tokenInput.inputValue(), '')

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '下载 frps.toml' }).click()])
    assert.equal(download.suggestedFilename(), 'frps.toml')
    const downloaded = fs.readFileSync(await download.path(), 'utf8')
    assert.equal(downloaded, fs.readFileSync(system.frpsConfigPath, 'utf8'))
  })

  test('a client kept to its registered rules, and a rule limited in bandwidth and sources', async () => {
    // The client: only proxies matching its rules, 1MB for rules without a limit of their own.
    await openMenu('客户端', '/clients')
    await row(client.client_id).getByRole('button', { name: '权限' }).click()
    const perms = dialog('客户端权限')
    await perms.waitFor()
    assert.equal(await formItem(perms, '仅允许已登记的代理').locator('.el-switch.is-checked').count(), 0)
    assert.equal(await formItem(perms, '默认带宽限制').locator('input').getAttribute('placeholder'), '例如 512KB、10MB，留空不限')
    await formItem(perms, '仅允许已登记的代理').locator('.el-switch').click()
    await formItem(perms, '默认带宽限制').locator('input').fill('1mb')
    const refused = await requestsDuring(async () => {
      await perms.getByRole('button', { name: '保存' }).click()
      await fieldError(perms, '默认带宽限制', '带宽限制格式错误: 1mb')
    })
    assert.deepEqual(refused.map((r) => r.method()), [])
    await formItem(perms, '默认带宽限制').locator('input').fill('1MB')
    const [put] = await Promise.all([waitForApi(`/clients/${client.id}`, 'PUT'), perms.getByRole('button', { name: '保存' }).click()])
    await toast('已保存，配置将在客户端刷新后生效')
    await perms.waitFor({ state: 'hidden' })
    const putKeys = Object.keys(put.postDataJSON())
    assert.deepEqual(putKeys.slice(putKeys.indexOf('max_proxies'), putKeys.indexOf('max_proxies') + 3), ['max_proxies', 'registered_only', 'bandwidth_limit'])
    const stored = (await adminGet('/clients')).find((c) => c.id === client.id)
    assert.equal(stored.registered_only, true)
    assert.equal(stored.bandwidth_limit, '1MB')
    const clientRow = row(client.client_id)
    await clientRow.locator('.muted', { hasText: exact('仅已登记的代理') }).waitFor()
    await clientRow.locator('.muted', { hasText: exact('默认限速 1MB') }).waitFor()

    // A tcp rule of its own: a lower-case unit and a prefix past 32 are refused in the browser.
    await openMenu('代理规则', '/proxies')
    await page.getByRole('button', { name: '新增代理' }).click()
    const editor = dialog('新增代理')
    await editor.waitFor()
    assert.match(await formItem(editor, '客户端').locator('.el-select').innerText(), new RegExp(`${client.name} \\(${client.client_id}\\)`))
    await formItem(editor, '代理名称').locator('input').fill('sink')
    await setNumber(formItem(editor, '本地端口'), 9000)
    await setNumber(formItem(editor, '远端端口'), 10090)
    const sources = formItem(editor, '允许的来源地址').locator('textarea')
    assert.equal(await sources.getAttribute('placeholder'), '203.0.113.0/24, 2001:db8::/32（留空为任何人）')
    await formItem(editor, '带宽限制').locator('input').fill('100kb')
    await sources.fill('203.0.113.0/24, 2001:db8::/32\n198.51.100.7 1.2.3.4/33')
    const checked = await requestsDuring(async () => {
      await editor.getByRole('button', { name: '保存' }).click()
      await fieldError(editor, '带宽限制', '带宽限制格式错误: 100kb')
      await fieldError(editor, '允许的来源地址', '来源地址格式错误: 1.2.3.4/33')
    })
    assert.deepEqual(checked.map((r) => r.method()), [])
    await browser.shot('07b-proxy-limits-refused')

    // Sources are for tcp and https only: frps never asks about visitors of the others.
    await choose(formItem(editor, '代理类型').locator('.el-select'), 'UDP')
    await formItem(editor, '允许的来源地址').waitFor({ state: 'detached' })
    await choose(formItem(editor, '代理类型').locator('.el-select'), 'TCP')
    await formItem(editor, '带宽限制').locator('input').fill('100KB')
    await sources.fill('203.0.113.0/24, 2001:db8::/32\n198.51.100.7')
    const [created] = await Promise.all([waitForApi('/proxies', 'POST'), editor.getByRole('button', { name: '保存' }).click()])
    await toast('已保存')
    await editor.waitFor({ state: 'hidden' })
    const sent = created.postDataJSON()
    const sentKeys = Object.keys(sent)
    assert.deepEqual(sentKeys.slice(sentKeys.indexOf('use_compression'), sentKeys.indexOf('use_compression') + 3), [
      'use_compression',
      'bandwidth_limit',
      'allowed_sources',
    ])
    assert.equal(sent.bandwidth_limit, '100KB')
    assert.equal(sent.allowed_sources, '203.0.113.0/24,2001:db8::/32,198.51.100.7')
    const sink = (await adminGet('/proxies')).find((p) => p.name === 'sink')
    assert.equal(sink.bandwidth_limit, '100KB')
    assert.equal(sink.allowed_sources, '203.0.113.0/24,2001:db8::/32,198.51.100.7')
    // Not running at frps, so frps enforces nothing on it.
    assert.equal(sink.frps_bandwidth_limit, '')

    // The list: the rule's own limit, or the client's default, and the number of sources.
    const sinkRow = row(`${client.client_id}.sink`)
    await sinkRow.waitFor()
    const cells = await cellTexts(sinkRow)
    assert.equal(cells[4], '端口 10090')
    assert.deepEqual(cells[5].split(/\s*\n\s*/), ['100KB', '限制来源 3 个'])
    assert.equal((await cellTexts(row(`${client.client_id}.ssh`)))[5], '默认')
    await sinkRow.locator('.sources-tag').hover()
    await waitForTexts(page.locator('.sources-popover:visible .source'), ['203.0.113.0/24', '2001:db8::/32', '198.51.100.7'])
    await page.mouse.move(0, 0)
    await page.locator('.sources-popover').waitFor({ state: 'hidden' })

    // Editing shows what is stored, a source a line.
    await sinkRow.getByRole('button', { name: '编辑' }).click()
    const edit = dialog('编辑代理')
    await edit.waitFor()
    assert.equal(await formItem(edit, '带宽限制').locator('input').inputValue(), '100KB')
    assert.equal(await formItem(edit, '允许的来源地址').locator('textarea').inputValue(), '203.0.113.0/24\n2001:db8::/32\n198.51.100.7')
    await edit.getByRole('button', { name: '取消' }).click()
    await edit.waitFor({ state: 'hidden' })

    // frps must now ask about each visitor: the page says so until the settings are applied again.
    const notice = page.locator('.frps-config-notice')
    await notice.waitFor()
    assert.equal(
      (await notice.innerText()).trim(),
      '代理规则的来源限制或 Plugin 地址已变化，需要到“服务端设置”重新保存并应用 frps 配置后生效。',
    )
    await browser.shot('07c-proxy-limits')
    await notice.getByRole('link', { name: '“服务端设置”' }).click()
    await page.waitForURL(/#\/settings$/)
    await page.waitForFunction(() => !document.querySelector('.page-card .el-loading-mask'))
    await page.getByRole('button', { name: '保存并应用' }).click()
    await (await confirmBox()).confirm()
    await toast('配置已保存并应用')
    assert.equal((await adminGet('/runtime')).frps_config_stale, false)
    const [fresh] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === '/api/admin/runtime'),
      openMenu('代理规则', '/proxies'),
    ])
    assert.equal((await fresh.json()).frps_config_stale, false)
    await row(`${client.client_id}.sink`).waitFor()
    assert.equal(await notice.count(), 0)
  })

  test('the change-password dialog reports the server\'s refusal and saves a new password', async () => {
    await page.getByRole('button', { name: '修改密码' }).click()
    const change = dialog('修改密码')
    await change.waitFor()
    assert.equal(await formItem(change, '新密码').locator('input').getAttribute('placeholder'), '至少 8 位')
    await formItem(change, '原密码').locator('input').fill('not-the-password')
    await formItem(change, '新密码').locator('input').fill(NEW_PASSWORD)
    await change.getByRole('button', { name: '保存' }).click()
    await fieldError(change, '原密码', '原密码错误')
    assert.equal(await change.isVisible(), true)

    await formItem(change, '原密码').locator('input').fill(ADMIN_PASSWORD)
    await change.getByRole('button', { name: '保存' }).click()
    await toast('密码已修改')
    await change.waitFor({ state: 'hidden' })
    await page.getByRole('button', { name: '修改密码' }).click()
    await change.waitFor()
    assert.equal(await formItem(change, '原密码').locator('input').inputValue(), '')
    await change.getByRole('button', { name: '取消' }).click()
    await change.waitFor({ state: 'hidden' })
  })

  test('the colour scheme follows the system until the admin picks one, and is remembered', async () => {
    await page.evaluate(() => localStorage.removeItem('tollgard-color-scheme'))
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.reload()
    await page.locator('.header .title').waitFor()
    await themeIs('dark')
    await page.emulateMedia({ colorScheme: 'light' })
    await themeIs('light')

    // A pick in the header outlives a reload and the system's setting.
    await page.locator('.theme-toggle').click()
    await themeIs('dark')
    await page.reload()
    await page.locator('.header .title').waitFor()
    await themeIs('dark')
    assert.ok((await luminance('body', 'backgroundColor')) < 0.1, 'a dark page')
    assert.ok((await luminance('.header .title', 'color')) > 0.6, 'light text')
    await page.locator('.theme-toggle').click()
    await themeIs('light')
    assert.ok((await luminance('body', 'backgroundColor')) > 0.9, 'a light page')
  })

  test('the traffic chart follows the colour scheme, and says when there is nothing to draw', async () => {
    await openMenu('流量统计', '/traffic')
    await page.locator('.el-table__body tr.el-table__row').first().waitFor()
    const lightText = await chartTextPixels()
    await setTheme('dark')
    const darkText = await chartTextPixels()
    await setTheme('light')
    assert.ok(darkText.light > lightText.light && lightText.dark > darkText.dark, `chart text ${JSON.stringify({ lightText, darkText })}`)

    await Promise.all([waitForApi('/traffic?'), page.getByPlaceholder('搜索代理名称').fill('no-such-rule')])
    await page.locator('.chart-empty', { hasText: exact('暂无流量数据') }).waitFor()
    await browser.shot('09b-traffic-empty')
    await page.getByPlaceholder('搜索代理名称').fill('')
    await page.locator('.chart-empty').waitFor({ state: 'detached' })
  })

  test('every page fits 1280 and 390 px, in light and dark', async () => {
    const pages = [
      ['概览', '/dashboard'],
      ['客户端', '/clients'],
      ['代理规则', '/proxies'],
      ['流量统计', '/traffic'],
      ['连接日志', '/logs'],
      ['服务端设置', '/settings'],
    ]
    try {
      for (const width of [1280, 390]) {
        await page.setViewportSize({ width, height: width === 390 ? 844 : 800 })
        for (const theme of ['light', 'dark']) {
          await setTheme(theme)
          for (const [title, hash] of pages) {
            await visit(title, hash, width)
            await page.waitForFunction(() => !document.querySelector('.el-loading-mask'))
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
            assert.ok(overflow <= 0, `${hash} at ${width} px, ${theme}: ${overflow} px wider than the window`)
            await browser.shot(`20-${hash.slice(1)}-${width}-${theme}`)
          }
          await visit('客户端', '/clients', width)
          if (width >= 768) await row(client.client_id).getByRole('button', { name: '接入' }).click()
          else await cardAction(client.client_id, '接入')
          const guide = dialog(`接入客户端 ${client.name}`)
          await codeText(guide, 'tollgard-agent.toml')
          const box = await guide.boundingBox()
          assert.ok(box.width <= Math.min(640, width * 0.92) + 1, `dialog ${box.width} px wide at ${width} px`)
          await browser.shot(`21-connect-${width}-${theme}`)
          await guide.locator('.el-dialog__headerbtn').click()
          await guide.waitFor({ state: 'hidden' })
        }
      }
    } finally {
      await setTheme('light')
      await page.setViewportSize({ width: 1440, height: 900 })
    }
  })

  test('at 390 px the menu is a drawer, the header a menu, and lists are cards', async () => {
    await page.setViewportSize({ width: 390, height: 844 })
    try {
      await visit('客户端', '/clients', 390)
      assert.equal(await page.locator('.el-aside').count(), 0)
      assert.equal(await page.getByRole('button', { name: '退出' }).count(), 0)
      await page.locator('.account-menu').click()
      await page.locator('.el-dropdown-menu__item:visible', { hasText: exact('修改密码') }).waitFor()
      await page.locator('.el-dropdown-menu__item:visible', { hasText: exact('退出') }).waitFor()
      await browser.shot('22-header-menu-390')
      await page.keyboard.press('Escape')

      // One card per client in place of the table, its actions in the card's menu.
      await card(client.client_id).locator('.name', { hasText: exact(client.name) }).waitFor()
      assert.equal(await page.locator('.page-card .el-table').count(), 0)
      await cardAction(client.client_id, '接入')
      const guide = dialog(`接入客户端 ${client.name}`)
      await guide.waitFor()
      await browser.shot('23-clients-cards-390')
      await guide.locator('.el-dialog__headerbtn').click()
      await guide.waitFor({ state: 'hidden' })

      // Dialogs fit the screen.
      await page.getByRole('button', { name: '新建客户端' }).click()
      const create = dialog('新建客户端')
      await create.waitFor()
      const box = await create.boundingBox()
      assert.ok(box.x >= 0 && box.x + box.width <= 390, `dialog from ${box.x} to ${box.x + box.width}`)
      await create.getByRole('button', { name: '取消' }).click()
      await create.waitFor({ state: 'hidden' })
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 })
    }
  })

  test('at 1280 px the sidebar collapses, the switches show whole and frp names wrap at their dot', async () => {
    await page.setViewportSize({ width: 1280, height: 800 })
    try {
      await openMenu('客户端', '/clients')
      const aside = page.locator('.el-aside')
      assert.equal((await aside.boundingBox()).width, 220)
      await page.locator('.menu-toggle').click()
      await page.waitForFunction(() => document.querySelector('.el-aside').getBoundingClientRect().width === 64)
      await browser.shot('24-sidebar-collapsed')
      await page.locator('.menu-toggle').click()
      await page.waitForFunction(() => document.querySelector('.el-aside').getBoundingClientRect().width === 220)

      // Nothing covers any part of a switch: the point at each of its ends is the switch's.
      const switchShown = (scope) =>
        scope.locator('.el-switch__core').evaluateAll((cores) =>
          cores.every((core) => {
            const box = core.getBoundingClientRect()
            const y = box.top + box.height / 2
            return [box.left + 2, box.right - 2].every((x) => core.contains(document.elementFromPoint(x, y)))
          }),
        )
      await row(client.client_id).waitFor()
      await page.waitForFunction(() => !document.querySelector('.el-loading-mask'))
      assert.ok(await switchShown(page.locator('.el-table__body')), 'a client switch is covered')

      await openMenu('代理规则', '/proxies')
      await row(`${client.client_id}.ssh`).waitFor()
      await page.waitForFunction(() => !document.querySelector('.el-loading-mask'))
      assert.ok(await switchShown(page.locator('.el-table__body')), 'a rule switch is covered')
      const names = page.locator('.el-table__body .frp-name')
      await names.first().waitFor()
      // Each part of a name sits on one line.
      const broken = await names.evaluateAll((elements) =>
        elements.flatMap((el) =>
          [...el.childNodes]
            .filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim())
            .filter((node) => {
              const range = document.createRange()
              range.selectNodeContents(node)
              return range.getClientRects().length > 1
            })
            .map((node) => node.textContent),
        ),
      )
      assert.deepEqual(broken, [])
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 })
    }
  })

  test('logout ends the session', async () => {
    await page.getByRole('button', { name: '退出' }).click()
    await page.waitForURL(/#\/login$/)
    assert.equal((await page.request.get(base + '/api/admin/me')).status(), 401)
    await page.goto(base + '/#/settings')
    await page.waitForURL(/#\/login\?next=\/settings$/)
  })

  test('a reload keeps the session and the next POST carries the CSRF token', async () => {
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(NEW_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    // Back to the page that asked for the login.
    await page.waitForURL(/#\/settings$/)
    await page.locator('.header .title', { hasText: exact('服务端设置') }).waitFor()
    await page.goto(base + '/#/clients')
    await row(client.client_id).waitFor()

    const [me] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/admin/me')), page.reload()])
    const csrf = (await me.json()).csrf_token
    assert.match(csrf, /^[0-9a-f]{32}$/)
    assert.match(page.url(), /#\/clients$/)
    await row(client.client_id).waitFor()

    const [post] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('/reconnect')),
      row(client.client_id).getByRole('button', { name: '重连' }).click(),
    ])
    assert.equal(post.request().headers()['x-csrf-token'], csrf)
    assert.equal(post.status(), 200)
    await toast('已通知客户端重新拉取配置')
  })

  test('an answer without an error member shows the status, and a lost session leads to login', async () => {
    const clientList = (url) => url.pathname === '/api/admin/clients'
    await page.route(clientList, (route) =>
      route.fulfill({ status: 502, contentType: 'text/html', body: '<html><body>Bad Gateway</body></html>' }),
    )
    await page.getByRole('button', { name: '刷新' }).click()
    await toast('请求失败 (502)')
    await page.unroute(clientList)
    await browser.shot('13-request-failed')

    // An address that names no route: a page that says so, with the way home.
    await page.goto(base + '/#/no-such-page')
    await page.locator('.not-found .el-result__title', { hasText: exact('页面不存在') }).waitFor()
    assert.match(page.url(), /#\/no-such-page$/)
    await browser.shot('14-not-found')
    await page.locator('.not-found').getByRole('button', { name: '返回概览' }).click()
    await page.waitForURL(/#\/dashboard$/)

    // The server forgets the session: the next call sends the browser to the login page, and
    // the login back to the page.
    await page.goto(base + '/#/clients')
    await row(client.client_id).waitFor()
    await browser.context.clearCookies()
    await page.getByRole('button', { name: '刷新' }).click()
    await page.waitForURL(/#\/login\?next=%2Fclients$/)
    await page.goto(base + '/#/no-such-page')
    await page.waitForURL(/#\/login\?next=\/no-such-page$/)
    await page.goto(base + '/#/login?next=%2Fclients')
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(NEW_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/clients$/)
    await row(client.client_id).waitFor()

    // A session lost while a dialog is open: after the login the dialog is back with what was typed.
    await row(client.client_id).getByRole('button', { name: '权限' }).click()
    const perms = dialog('客户端权限')
    await perms.waitFor()
    await formItem(perms, '备注').locator('input').fill('typed before the login')
    await browser.context.clearCookies()
    await perms.getByRole('button', { name: '保存' }).click()
    await page.waitForURL(/#\/login\?next=%2Fclients$/)
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(NEW_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/clients$/)
    await perms.waitFor()
    assert.equal(await formItem(perms, '备注').locator('input').inputValue(), 'typed before the login')
    // The lost session was the login page's to tell, not the form's.
    assert.equal(await perms.locator('.form-alert').count(), 0)
    await browser.shot('17-dialog-after-login')
    await perms.getByRole('button', { name: '保存' }).click()
    await toast('已保存，配置将在客户端刷新后生效')
    assert.equal((await adminGet('/clients'))[0].remark, 'typed before the login')
  })

  test('an open dialog keeps what was typed across a reload, also after the session expired', async () => {
    const login = async () => {
      await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
      await page.getByPlaceholder('密码').fill(NEW_PASSWORD)
      await page.getByRole('button', { name: '登录' }).click()
    }
    const drafts = () => page.evaluate(() => Object.keys(sessionStorage).filter((key) => key.startsWith('tollgard-draft:')))

    // The permissions of a client, typed when the session ends and the page is reloaded: the
    // reload leads to the login page, the login back to the dialog as it was.
    await page.goto(base + '/#/clients')
    await row(client.client_id).waitFor()
    await row(client.client_id).getByRole('button', { name: '权限' }).click()
    const perms = dialog('客户端权限')
    await perms.waitFor()
    await formItem(perms, '备注').locator('input').fill('typed before the reload')
    await browser.context.clearCookies()
    await page.reload()
    await page.waitForURL(/#\/login\?next=\/clients$/)
    await login()
    await page.waitForURL(/#\/clients$/)
    await perms.waitFor()
    assert.equal(await formItem(perms, '备注').locator('input').inputValue(), 'typed before the reload')
    assert.equal(await formItem(perms, '名称').locator('input').inputValue(), client.name)
    await browser.shot('18-dialog-after-reload')
    await perms.getByRole('button', { name: '保存' }).click()
    await toast('已保存，配置将在客户端刷新后生效')
    await perms.waitFor({ state: 'hidden' })
    assert.equal((await adminGet('/clients'))[0].remark, 'typed before the reload')
    // Saved and closed: nothing is kept, and a reload opens no dialog.
    assert.deepEqual(await drafts(), [])
    await page.reload()
    await row(client.client_id).waitFor()
    assert.equal(await page.locator('.el-dialog:visible').count(), 0)

    // A new rule: its client and its fields come back after a reload; cancelled, it is gone.
    await openMenu('代理规则', '/proxies')
    await page.getByRole('button', { name: '新增代理' }).click()
    const editor = dialog('新增代理')
    await editor.waitFor()
    const editorClient = formItem(editor, '客户端').locator('.el-select')
    await editorClient.click()
    await editorClient.locator('input').fill('办公')
    await page.locator('.el-select-dropdown__item:visible', { hasText: exact(`${client.name} (${client.client_id})`) }).click()
    await formItem(editor, '代理名称').locator('input').fill('draft_rule')
    await setNumber(formItem(editor, '本地端口'), 8443)
    assert.deepEqual(await drafts(), ['tollgard-draft:proxy-editor'])
    await page.reload()
    await editor.waitFor()
    assert.equal((await editorClient.locator('.el-select__placeholder').innerText()).trim(), `${client.name} (${client.client_id})`)
    assert.equal(await formItem(editor, '代理名称').locator('input').inputValue(), 'draft_rule')
    assert.equal(await formItem(editor, '本地端口').locator('input').inputValue(), '8443')
    await editor.getByRole('button', { name: '取消' }).click()
    await editor.waitFor({ state: 'hidden' })
    assert.deepEqual(await drafts(), [])
    await page.reload()
    await page.getByRole('button', { name: '新增代理' }).waitFor()
    await page.locator('.el-table__body tr.el-table__row').first().waitFor()
    assert.equal(await page.locator('.el-dialog:visible').count(), 0)
  })

  test('an unreachable server is named as such, with a retry, on the overview and in tables', async () => {
    const unreachable = (url) => ['/api/admin/overview', '/api/admin/clients'].includes(url.pathname)
    await page.route(unreachable, (route) => route.abort('connectionrefused'))
    try {
      await openMenu('概览', '/dashboard')
      const failed = page.locator('.load-failure', { hasText: '无法获取概览：无法连接服务器，请检查网络' })
      await failed.waitFor()
      // Nothing is claimed about frps while the overview is unknown.
      await page.locator('.section-header .el-tag', { hasText: exact('未知') }).waitFor()
      assert.equal(await page.locator('.section-header .el-tag', { hasText: exact('不可用') }).count(), 0)
      await browser.shot('15-dashboard-unreachable')

      await openMenu('客户端', '/clients')
      const empty = page.locator('.table-empty')
      await empty.locator('.table-empty-failure', { hasText: exact('无法加载：无法连接服务器，请检查网络') }).waitFor()
      await toast('无法连接服务器，请检查网络')
      await browser.shot('16-clients-unreachable')
      await page.unroute(unreachable)
      await empty.getByRole('button', { name: '重试' }).click()
      await row(client.client_id).waitFor()

      await openMenu('概览', '/dashboard')
      await page.locator('.section-header .el-tag', { hasText: exact('已连接') }).waitFor()
      assert.equal(await page.locator('.load-failure').count(), 0)
    } finally {
      await page.unroute(unreachable)
    }
  })
})
