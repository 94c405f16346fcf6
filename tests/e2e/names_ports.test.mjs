// Names and ports in the console, in Chromium against a real tollgard-web: the warning about a
// repeated client name, what the proxy limit means, a Han rule name, and refusals under their
// field that push the next field down instead of covering it.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
fs.mkdirSync(shotsDir, { recursive: true })

const NAME = '办公室 NAS'
// A new client's permissions, which an update body must repeat to keep them.
const DEFAULTS = {
  enabled: true,
  allow_tcp: true,
  allow_udp: true,
  allow_http: true,
  allow_https: true,
  allow_remote_port: true,
  allow_custom_domain: true,
  max_proxies: 10,
}

let system
let browser
let page
let base

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

function dialog(title) {
  return page.locator('.el-dialog:visible', { has: page.locator('.el-dialog__title', { hasText: exact(title) }) })
}

function formItem(scope, label) {
  return scope.locator('.el-form-item', { has: page.locator('.el-form-item__label', { hasText: exact(label) }) })
}

async function adminSend(method, apiPath, data) {
  const me = await (await page.request.get(base + '/api/admin/me')).json()
  const response = await page.request.fetch(base + '/api/admin' + apiPath, {
    method,
    headers: { 'X-CSRF-Token': me.csrf_token },
    data,
  })
  assert.equal(response.status(), 200, `${method} ${apiPath}: ${await response.text()}`)
  return response.json()
}

// Waits for the name lookup the dialog makes once typing stops.
function nameLookup(name) {
  return page.waitForResponse((response) => {
    const url = new URL(response.url())
    return url.pathname === '/api/admin/clients' && url.searchParams.get('q') === name
  })
}

async function typeName(scope, name) {
  const looked = nameLookup(name.trim())
  await formItem(scope, '名称').locator('input').fill(name)
  await looked
}

const notice = (scope) => scope.locator('.same-name-notice')

// The first page of clients whose name, id or remark holds `text`.
async function clientsNamed(text) {
  const response = await page.request.get(`${base}/api/admin/clients?page=1&page_size=20&q=${encodeURIComponent(text)}`)
  assert.equal(response.status(), 200)
  return response.json()
}

describe('names and ports in the console', () => {
  before(async () => {
    system = await startSystem()
    base = system.baseURL
    browser = await startBrowser(shotsDir)
    page = browser.page
    await page.goto(base + '/')
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)
  })

  after(async () => {
    if (browser) await browser.close()
    if (system) await system.stop()
  })

  test('a repeated client name is taken, with a warning in the dialog first', async () => {
    const first = await adminSend('POST', '/clients', { name: NAME })
    await page.goto(base + '/#/clients')
    await page.getByRole('button', { name: '新建客户端' }).click()
    const create = dialog('新建客户端')
    await create.waitFor()

    await typeName(create, '办公室')
    assert.equal(await notice(create).count(), 0, 'a part of a name is no repeat')
    await typeName(create, ` ${NAME} `)
    assert.equal(
      (await notice(create).innerText()).trim(),
      `已有同名客户端（${first.client.client_id}）。名称只用于显示，可以重复，但保存后两者只能靠客户端 ID 区分。`,
    )
    await browser.shot('names-01-same-name')
    await create.getByRole('button', { name: '创建' }).click()
    await dialog('客户端密钥').waitFor()
    await dialog('客户端密钥').locator('.el-dialog__headerbtn').click()

    // Renaming a client to another one's name is warned about too.
    const rows = page.locator('.el-table__body tr.el-table__row', { hasText: NAME })
    await rows.nth(1).waitFor()
    await adminSend('PUT', `/clients/${first.client.id}`, { ...DEFAULTS, name: '机房' })
    await page.getByRole('button', { name: '刷新' }).click()
    const renamed = page.locator('.el-table__body tr.el-table__row', { hasText: first.client.client_id })
    await renamed.getByText('机房', { exact: true }).waitFor()
    await renamed.getByRole('button', { name: '权限' }).click()
    const edit = dialog('客户端权限')
    await edit.waitFor()
    await typeName(edit, NAME)
    await notice(edit).waitFor()
    await typeName(edit, '机房 2')
    await notice(edit).waitFor({ state: 'detached' })
    await edit.getByRole('button', { name: '取消' }).click()
    await adminSend('PUT', `/clients/${first.client.id}`, { ...DEFAULTS, name: NAME })
  })

  test('the proxy limit says what 0 means, and a negative one is refused', async () => {
    const { items } = await clientsNamed(NAME)
    const [one, other] = items
    await adminSend('PUT', `/clients/${other.id}`, { name: '仓库 NAS', enabled: true, max_proxies: 0 })
    await page.reload()
    const limited = page.locator('.el-table__body tr.el-table__row', { hasText: one.client_id })
    const unlimited = page.locator('.el-table__body tr.el-table__row', { hasText: other.client_id })
    await limited.getByText('最多启用 10 条代理', { exact: true }).waitFor()
    await unlimited.getByText('代理数不限', { exact: true }).waitFor()

    await limited.getByRole('button', { name: '权限' }).click()
    const edit = dialog('客户端权限')
    await edit.waitFor()
    await formItem(edit, '代理数上限').getByText('最多可同时启用的代理规则数；0 表示不限制。').waitFor()
    await edit.getByRole('button', { name: '取消' }).click()

    const me = await (await page.request.get(base + '/api/admin/me')).json()
    const refused = await page.request.fetch(`${base}/api/admin/clients/${one.id}`, {
      method: 'PUT',
      headers: { 'X-CSRF-Token': me.csrf_token },
      data: { name: NAME, enabled: true, max_proxies: -1 },
    })
    assert.equal(refused.status(), 400)
    assert.deepEqual(await refused.json(), { error: '代理数上限不能小于 0（0 表示不限制）', field: 'max_proxies' })
  })

  test('a port an enabled rule holds is refused under its field, pushing the next field down', async () => {
    const { items } = await clientsNamed(NAME)
    const rule = await adminSend('POST', '/proxies', {
      client_id: items[0].id,
      name: '路由器管理',
      type: 'tcp',
      local_port: 80,
      remote_port: 18080,
      enabled: true,
    })
    assert.equal(rule.frp_name, `${items[0].client_id}.路由器管理`)

    await page.goto(base + '/#/settings')
    const form = page.locator('.settings-form')
    const http = formItem(form, 'HTTP 虚拟主机端口')
    await http.locator('input').fill('18080')
    await http.locator('input').press('Tab')
    await page.getByRole('button', { name: '保存并应用' }).click()
    await page.locator('.el-message-box:visible').getByRole('button', { name: '确定应用' }).click()
    const message = `HTTP 虚拟主机端口 18080 已被启用的代理 路由器管理（客户端 ${NAME}）用作远端端口`
    const error = http.locator('.el-form-item__error', { hasText: exact(message) })
    await error.waitFor()
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
    // In its half of the form the message takes two lines; the field below it in the same column
    // starts after it.
    const errorBox = await error.boundingBox()
    const nextBox = await formItem(form, '子域名 Host').boundingBox()
    assert.ok(errorBox.height > 20, `the message wraps (${errorBox.height} px high)`)
    assert.ok(
      errorBox.y + errorBox.height <= nextBox.y,
      `the message ends at ${errorBox.y + errorBox.height}, the next field starts at ${nextBox.y}`,
    )
    await browser.shot('names-02-settings-refusal')
  })
})
