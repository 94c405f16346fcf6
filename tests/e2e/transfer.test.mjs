// Export and import of clients and proxy rules in the console, in Chromium, against a real
// tollgard-web. The steps share one server and one browser and run in order.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
fs.mkdirSync(shotsDir, { recursive: true })
console.log(`screenshots: ${shotsDir}`)

let system
let browser
let page
let base
// The client made beside the console, with the secret its frpc holds.
let client
let secret = ''
// The migration export, as downloaded.
let moveFile = ''

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

async function toast(text) {
  await page.locator('.el-message', { hasText: exact(text) }).first().waitFor({ state: 'visible' })
}

function importDialog() {
  return page.locator('.el-dialog:visible', {
    has: page.locator('.el-dialog__title', { hasText: exact('导入客户端和代理规则') }),
  })
}

async function adminSend(method, apiPath, data) {
  const me = await page.request.get(base + '/api/admin/me')
  const { csrf_token: csrf } = await me.json()
  const response = await page.request.fetch(base + '/api/admin' + apiPath, {
    method,
    headers: { 'X-CSRF-Token': csrf },
    data,
  })
  assert.equal(response.status(), 200, `${method} ${apiPath}: ${await response.text()}`)
  return response.json()
}

// The rows of the import dialog's preview as [place, kind, key, outcome, note].
async function previewRows() {
  const rows = importDialog().locator('.import-rows .el-table__body tr.el-table__row')
  const out = []
  for (const row of await rows.all()) out.push((await row.locator('td').allInnerTexts()).map((t) => t.trim()))
  return out
}

async function exportFrom(item) {
  await page.getByRole('button', { name: '导出' }).click()
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.locator('.el-dropdown-menu__item:visible', { hasText: exact(item) }).click(),
  ])
  return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), 'utf8') }
}

// Chooses `text` as the file named `name` in the open import dialog.
async function chooseFile(name, text) {
  const file = path.join(system.root, name)
  fs.writeFileSync(file, text)
  await importDialog().locator('input.import-file').setInputFiles(file)
}

async function openImport() {
  await page.getByRole('button', { name: '导入' }).click()
  await importDialog().waitFor()
}

describe('export and import in the console', () => {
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
    const created = await adminSend('POST', '/clients', { name: '办公室 NAS', remark: '=1+2' })
    client = created.client
    secret = created.secret
    await adminSend('POST', '/proxies', {
      client_id: client.id,
      name: 'ssh',
      type: 'tcp',
      local_port: 22,
      remote_port: 6000,
      enabled: true,
    })
  })

  after(async () => {
    await browser?.close()
    await system?.stop()
  })

  test('the clients page exports CSV for spreadsheets and JSON with hashes for a move', async () => {
    await page.goto(base + '/#/clients')
    await page.locator('.el-table__body tr.el-table__row', { hasText: client.client_id }).waitFor()

    const csv = await exportFrom('客户端 CSV')
    assert.match(csv.name, /^tollgard-clients-\d{4}-\d{2}-\d{2}\.csv$/)
    assert.ok(csv.text.startsWith('\uFEFFclient_id,name,enabled,'), csv.text)
    assert.ok(csv.text.includes(`\r\n${client.client_id},办公室 NAS,true,`), csv.text)
    // A remark that reads as a formula is kept as text.
    assert.ok(csv.text.includes(",'=1+2\r\n"), csv.text)
    assert.ok(!csv.text.includes(secret) && !csv.text.includes('$2a$'))

    const move = await exportFrom('客户端和代理规则 JSON（含密钥哈希，用于迁移）')
    assert.match(move.name, /^tollgard-export-\d{4}-\d{2}-\d{2}\.json$/)
    const document = JSON.parse(move.text)
    assert.equal(document.clients[0].client_id, client.client_id)
    assert.match(document.clients[0].secret_hash, /^\$2a\$10\$/)
    assert.equal(document.rules[0].name, 'ssh')
    assert.ok(!move.text.includes(secret))
    moveFile = move.text
  })

  test('an import previews each row, then applies them together', async () => {
    // The server the file moves to: nothing of it is here.
    await adminSend('DELETE', `/clients/${client.id}`)
    await page.reload()
    await page.locator('.el-table__empty-text').first().waitFor()

    await openImport()
    await chooseFile('move.json', moveFile)
    const dialog = importDialog()
    await dialog.locator('.el-tag', { hasText: exact('JSON') }).waitFor()
    await dialog.locator('.import-summary .el-tag', { hasText: exact('新建 2') }).waitFor()
    // The file's hashes are kept by default, so frpc keeps its secret.
    assert.ok(await dialog.getByRole('radio', { name: '保留文件中的密钥哈希（原有 frpc 密钥继续有效）' }).isChecked())
    assert.deepEqual(await previewRows(), [
      ['第 1 条', '客户端', client.client_id, '新建', ''],
      ['第 1 条', '代理规则', `${client.client_id}.ssh`, '新建', ''],
    ])
    await browser.shot('transfer-01-preview')
    // Nothing is written by the preview.
    assert.equal(system.sql('SELECT COUNT(*) FROM clients'), '0')

    await dialog.getByRole('button', { name: '应用' }).click()
    await toast('导入完成：新建 2 条，修改 0 条')
    await dialog.waitFor({ state: 'hidden' })
    await page.locator('.el-table__body tr.el-table__row', { hasText: client.client_id }).waitFor()
    assert.equal(system.sql(`SELECT COUNT(*) FROM proxies WHERE frp_name='${client.client_id}.ssh'`), '1')
  })

  test('a refused row shows the dialog message and nothing can be applied', async () => {
    await page.goto(base + '/#/proxies')
    await page.locator('.el-table__body tr.el-table__row', { hasText: 'ssh' }).first().waitFor()
    const rules = await exportFrom('代理规则 CSV')
    assert.match(rules.name, /^tollgard-rules-\d{4}-\d{2}-\d{2}\.csv$/)
    const [header, line] = rules.text.replace(/^\uFEFF/, '').split('\r\n')
    // The same rule changed, a new one on the port the rule holds, and that one again.
    const changed = line.replace(',22,6000,', ',2222,6000,')
    const taken = line.replace(',ssh,', ',ssh2,')
    const csv = [header, changed, taken, taken, ''].join('\r\n')

    await openImport()
    await chooseFile('rules.csv', csv)
    const dialog = importDialog()
    await dialog.locator('.import-summary .el-tag', { hasText: exact('拒绝 2') }).waitFor()
    // CSV carries no hashes: there is nothing to choose.
    assert.equal(await dialog.getByRole('radio').count(), 0)
    assert.deepEqual(await previewRows(), [
      ['第 2 行', '代理规则', `${client.client_id}.ssh`, '修改', '修改：本地端口'],
      ['第 3 行', '代理规则', `${client.client_id}.ssh2`, '拒绝', '远端端口 6000 已被代理 ssh 使用'],
      ['第 4 行', '代理规则', `${client.client_id}.ssh2`, '拒绝', '与第 3 行的代理规则重复'],
    ])
    assert.ok(await dialog.getByRole('button', { name: '应用' }).isDisabled())
    await browser.shot('transfer-02-refused')
    await dialog.getByRole('button', { name: '取消' }).click()
    await dialog.waitFor({ state: 'hidden' })
    assert.equal(system.sql(`SELECT local_port FROM proxies WHERE frp_name='${client.client_id}.ssh'`), '22')
  })

  test('new clients get new secrets, shown once', async () => {
    await page.goto(base + '/#/clients')
    const { text } = await exportFrom('客户端 CSV')
    const [header, line] = text.replace(/^\uFEFF/, '').split('\r\n')
    const fresh = line.replace(client.client_id, 'cli_00000000beef').replace('办公室 NAS', '仓库')
    await openImport()
    await chooseFile('clients.csv', [header, line, fresh, ''].join('\r\n'))
    const dialog = importDialog()
    await dialog.locator('.import-summary .el-tag', { hasText: exact('新建 1') }).waitFor()
    await dialog.locator('.import-summary .el-tag', { hasText: exact('不变 1') }).waitFor()
    await dialog.getByRole('button', { name: '应用' }).click()
    await toast('导入完成：新建 1 条，修改 0 条')
    await dialog.locator('.el-alert', { hasText: '以下新客户端的密钥只显示这一次' }).waitFor()
    const shown = (await dialog.locator('code.secret').innerText()).trim()
    assert.match(shown, /^sk_[0-9a-f]{48}$/)
    assert.equal(system.sql("SELECT secret_hint FROM clients WHERE client_id='cli_00000000beef'"), shown.slice(-4))
    await browser.shot('transfer-03-secrets')
    await dialog.getByRole('button', { name: '完成' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await page.locator('.el-table__body tr.el-table__row', { hasText: 'cli_00000000beef' }).waitFor()
  })
})
