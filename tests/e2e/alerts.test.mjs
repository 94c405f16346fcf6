// The 通知 page in Chromium: a DingTalk webhook created against a local receiver, its keys never
// shown back, the test button delivering a signed message, and a failing receiver shown on the page.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-shots-'))
const TOKEN = 'tok-5e4d3c2b1a'
const SECRET = 'SECf00dfeedbeef'

let system
let browser
let page
let receiver

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

function dialog(title) {
  return page.locator('.el-dialog:visible', { has: page.locator('.el-dialog__title', { hasText: exact(title) }) })
}

function formItem(scope, label) {
  return scope.locator('.el-form-item', { has: page.locator('.el-form-item__label', { hasText: exact(label) }) })
}

async function toast(text) {
  await page.locator('.el-message', { hasText: exact(text) }).first().waitFor({ state: 'visible' })
}

// A webhook receiver on a port the system picks: records each POST and answers with `reply`.
function startReceiver() {
  const posts = []
  const state = { reply: { status: 200, body: '{"errcode":0,"errmsg":"ok"}' } }
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      posts.push({ url: req.url, body })
      res.writeHead(state.reply.status, { 'Content-Type': 'application/json' })
      res.end(state.reply.body)
    })
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        posts,
        state,
        url: (p) => `http://127.0.0.1:${server.address().port}${p}`,
        close: () => new Promise((done) => server.close(done)),
      })
    })
  })
}

describe('通知 page in Chromium', () => {
  before(async () => {
    receiver = await startReceiver()
    system = await startSystem()
    browser = await startBrowser(shotsDir)
    page = browser.page
    await page.goto(system.baseURL + '/#/login')
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)
  })

  after(async () => {
    if (browser) await browser.close()
    if (system) await system.stop()
    if (receiver) await receiver.close()
    console.log(`screenshots: ${shotsDir}`)
  })

  test('a DingTalk webhook is created without showing its keys back', async () => {
    await page.locator('.el-menu-item', { hasText: exact('通知') }).click()
    await page.waitForURL(/#\/notifications$/)
    await page.locator('.header .title', { hasText: exact('通知') }).waitFor()

    await page.getByRole('button', { name: '新建 Webhook' }).click()
    const form = dialog('新建 Webhook')
    await form.waitFor()
    // WeCom's robot has no secret to fill in: the page says where its key is instead.
    await formItem(form, '格式').locator('.el-select').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: exact('企业微信机器人') }).click()
    await formItem(form, '签名密钥').getByText('企业微信群机器人没有签名密钥，密钥包含在地址的 key 参数中。').waitFor()
    await formItem(form, '格式').locator('.el-select').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: exact('钉钉机器人') }).click()

    await formItem(form, '名称').locator('input').fill('值班群')
    await formItem(form, '地址').locator('input').fill(receiver.url(`/robot/send?access_token=${TOKEN}`))
    await formItem(form, '签名密钥').locator('.el-input input').fill(SECRET)
    // Every event is chosen to begin with.
    const checked = await formItem(form, '事件').locator('.el-checkbox.is-checked').count()
    assert.equal(checked, 9)
    await browser.shot('alerts-01-create')
    await form.getByRole('button', { name: '保存' }).click()
    await toast('已保存')

    const row = page.locator('.el-table__body tr.el-table__row', { hasText: '值班群' }).first()
    await row.waitFor()
    await row.getByText(receiver.url('/…')).waitFor()
    await row.getByText('已设置签名').waitFor()
    await row.getByText('尚未发送').waitFor()
    const shown = await page.content()
    assert.ok(!shown.includes(TOKEN), 'the access token is on the page')
    assert.ok(!shown.includes(SECRET), 'the secret is on the page')

    // Editing starts with both fields empty: left so, they stay as saved.
    await row.getByRole('button', { name: '编辑' }).click()
    const edit = dialog('编辑 Webhook')
    await edit.waitFor()
    assert.equal(await formItem(edit, '地址').locator('input').inputValue(), '')
    assert.equal(await formItem(edit, '地址').locator('input').getAttribute('placeholder'), '已保存，留空则不修改')
    assert.equal(await formItem(edit, '签名密钥').locator('.el-input input').inputValue(), '')
    await edit.getByRole('button', { name: '保存' }).click()
    await toast('已保存')
    assert.equal(system.sql("SELECT url || ' ' || secret FROM webhooks"), `${receiver.url(`/robot/send?access_token=${TOKEN}`)} ${SECRET}`)
  })

  test('the test button sends a signed message, and a failure shows on the page', async () => {
    const row = page.locator('.el-table__body tr.el-table__row', { hasText: '值班群' }).first()
    await row.getByRole('button', { name: '测试' }).click()
    await toast('测试消息已送达')
    assert.equal(receiver.posts.length, 1)
    const sent = new URL(receiver.posts[0].url, 'http://x')
    assert.equal(sent.searchParams.get('access_token'), TOKEN)
    const timestamp = sent.searchParams.get('timestamp')
    const expected = crypto.createHmac('sha256', SECRET).update(`${timestamp}\n${SECRET}`).digest('base64')
    assert.equal(sent.searchParams.get('sign'), expected)
    assert.match(JSON.parse(receiver.posts[0].body).text.content, /测试消息/)
    await row.locator('.el-tag', { hasText: exact('成功') }).waitFor()

    receiver.state.reply = { status: 500, body: 'down' }
    await row.getByRole('button', { name: '测试' }).click()
    await toast('测试消息未送达: HTTP 500: down')
    await row.locator('.el-tag', { hasText: exact('失败') }).waitFor()
    await row.getByText('HTTP 500: down').waitFor()
    await browser.shot('alerts-02-failure')
  })
})
