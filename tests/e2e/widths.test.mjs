// The console at a desktop width (1280 px) and a phone's (390 px), in light and dark: at 1280 px
// every list shows each column whole, none under the pinned 操作 column; below 768 px lists are
// cards whose menu reaches every action of the table's row; every text stands out from its
// background by the WCAG AA contrast ratio. Dark screenshots go to a temp folder.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { ADMIN_PASSWORD, ADMIN_USER, localDate, startBrowser, startSystem } from './harness.mjs'

const shotsDir = process.env.TOLLGARD_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-widths-'))
fs.mkdirSync(shotsDir, { recursive: true })

const WIDE = { width: 1280, height: 800 }
const PHONE = { width: 390, height: 844 }

const PAGES = [
  ['概览', '/dashboard'],
  ['客户端', '/clients'],
  ['代理规则', '/proxies'],
  ['流量统计', '/traffic'],
  ['连接日志', '/logs'],
  ['服务端设置', '/settings'],
]
const LISTS = PAGES.filter(([, hash]) => ['/clients', '/proxies', '/traffic', '/logs'].includes(hash))

let system
let browser
let page
let base
let csrf
const client = { name: '东门仓库摄像头', id: 0, client_id: '' }

function exact(text) {
  return new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
}

async function adminSend(method, apiPath, data) {
  const response = await page.request.fetch(base + '/api/admin' + apiPath, {
    method,
    headers: { 'X-CSRF-Token': csrf },
    data,
  })
  assert.equal(response.status(), 200, `${method} ${apiPath}: ${await response.text()}`)
  return response.json()
}

function utcStamp(ms = Date.now()) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z')
}

// What the list's rows should show at their longest: a long name, every permission, a wide
// address, a time of day with two-digit parts.
async function seed() {
  const created = await adminSend('POST', '/clients', { name: client.name, remark: '' })
  Object.assign(client, { id: created.client.id, client_id: created.client.client_id })
  await adminSend('PUT', `/clients/${client.id}`, {
    name: client.name,
    enabled: true,
    allow_tcp: true,
    allow_udp: true,
    allow_http: true,
    allow_https: true,
    allow_stcp: true,
    allow_sudp: true,
    allow_remote_port: true,
    allow_custom_domain: true,
    allow_subdomain: true,
    allowed_ports: '10000-20000,30000',
    max_proxies: 10,
    registered_only: true,
    bandwidth_limit: '10MB',
    remark: '',
  })
  const rule = {
    client_id: client.id,
    type: 'tcp',
    local_port: 65535,
    remote_port: 10022,
    custom_domains: '',
    subdomain: '',
    locations: '',
    use_encryption: false,
    use_compression: false,
    bandwidth_limit: '',
    allowed_sources: '',
    enabled: true,
  }
  await adminSend('POST', '/proxies', { ...rule, name: 'camera-ssh', local_ip: '192.168.100.200', allowed_sources: '203.0.113.0/24,198.51.100.7' })
  await adminSend('POST', '/proxies', {
    ...rule,
    name: 'camera-web',
    type: 'https',
    local_ip: '10.10.10.10',
    local_port: 8443,
    remote_port: 0,
    custom_domains: 'camera.example.com',
  })
  system.sql(
    `INSERT INTO traffic_logs (client_id, frp_name, stat_date, bytes_in, bytes_out, updated_at) VALUES
      (${client.id}, '${client.client_id}.camera-ssh', '${localDate(0)}', 123456789, 987654321, '${utcStamp()}')`,
  )
  const at = new Date()
  at.setHours(23, 58, 58)
  system.sql(
    `INSERT INTO connection_logs (client_id, frp_name, event, level, message, ip, created_at) VALUES
      (${client.id}, '', 'auth_fail', 'warn', '客户端密钥错误，拒绝登录', '203.0.113.254', '${utcStamp(at.getTime())}'),
      (${client.id}, '', 'client_login', 'info', '客户端登录成功', '203.0.113.254', '${utcStamp()}')`,
  )
  system.sql(`UPDATE clients SET last_seen_at = '${utcStamp(at.getTime())}' WHERE id = ${client.id}`)
}

async function setTheme(theme) {
  const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'))
  if (dark !== (theme === 'dark')) await page.locator('.theme-toggle').click()
  await page.waitForFunction((on) => document.documentElement.classList.contains('dark') === on, theme === 'dark')
}

// Opens a page from the menu: the sidebar, or the drawer on a narrow screen; waits for its data.
async function visit(title, hash) {
  if (page.viewportSize().width >= 768) {
    await page.locator('.side .el-menu-item', { hasText: exact(title) }).click()
  } else {
    await page.locator('.menu-toggle').click()
    const drawer = page.locator('.side-drawer')
    await drawer.locator('.el-menu-item', { hasText: exact(title) }).click()
    await drawer.waitFor({ state: 'hidden' })
  }
  await page.waitForURL(new RegExp(`#${hash}$`))
  await page.locator('.header .title', { hasText: exact(title) }).waitFor()
  if (LISTS.some(([, h]) => h === hash)) {
    await page.locator('.el-table__row, .list-card').first().waitFor()
  }
  await page.waitForFunction(() => !document.querySelector('.el-loading-mask'))
}

// Once nothing moves: dialogs, menus and switches have finished their transitions.
async function settled() {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
}

// Every visible text whose colour stands out from the background behind it by less than WCAG
// AA asks: 4.5:1, or 3:1 for large text (24 px, or 18.66 px bold). The background is the first
// opaque one up the tree, with the translucent ones above it laid over it. Disabled controls
// are exempt, as WCAG allows.
function lowContrast() {
  return page.evaluate(() => {
    const parse = (text) => {
      const parts = text.match(/^rgba?\(([^)]+)\)$/)?.[1].split(/[\s,/]+/).filter(Boolean).map(Number)
      if (!parts) return null
      return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 }
    }
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    })
    const luminance = ({ r, g, b }) => {
      const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4)
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
    }
    // The colours the text may stand on: one, or, over a gradient, one per colour of the gradient.
    const backgroundsOf = (element) => {
      const layers = []
      let bases = [{ r: 255, g: 255, b: 255, a: 1 }]
      for (let at = element; at; at = at.parentElement) {
        const style = getComputedStyle(at)
        const colour = parse(style.backgroundColor)
        if (colour && colour.a > 0) layers.push(colour)
        if (colour?.a === 1) {
          bases = [layers.pop()]
          break
        }
        const stops = style.backgroundImage.match(/rgba?\([^)]+\)/g)
        if (stops) {
          bases = stops.map(parse)
          break
        }
      }
      return bases.map((base) => layers.reduceRight((below, top) => over(top, below), over(base, { r: 255, g: 255, b: 255, a: 1 })))
    }
    const describe = (element) => {
      const names = []
      for (let at = element; at && names.length < 3 && at !== document.body; at = at.parentElement) {
        names.unshift(at.tagName.toLowerCase() + [...at.classList].slice(0, 2).map((c) => '.' + c).join(''))
      }
      return names.join(' > ')
    }

    const found = []
    const seen = new Set()
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement
      if (!node.textContent.trim() || !element || seen.has(element)) continue
      seen.add(element)
      if (['SCRIPT', 'STYLE', 'NOSCRIPT'].includes(element.tagName)) continue
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue
      const box = element.getBoundingClientRect()
      if (box.width === 0 || box.height === 0) continue
      if (element.closest('.is-disabled, [disabled], [aria-disabled="true"]')) continue
      const style = getComputedStyle(element)
      const text = parse(style.color)
      if (!text) continue
      const contrast = (background) => {
        const [light, dark] = [luminance(over(text, background)), luminance(background)].sort((x, y) => y - x)
        return (light + 0.05) / (dark + 0.05)
      }
      const [ratio, background] = backgroundsOf(element)
        .map((candidate) => [contrast(candidate), candidate])
        .sort(([x], [y]) => x - y)[0]
      const size = parseFloat(style.fontSize)
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700)
      if (ratio < (large ? 3 : 4.5)) {
        found.push(`${describe(element)} "${node.textContent.trim().slice(0, 30)}": ${ratio.toFixed(2)}:1 (${style.color} on rgb(${[background.r, background.g, background.b].map(Math.round).join(', ')}))`)
      }
    }
    return found
  })
}

// The header cells of the page's table that are cut, or that lie under the pinned 操作 column.
function hiddenHeaders() {
  return page.evaluate(() => {
    const table = document.querySelector('.page-card .el-table')
    const pinned = table.querySelector('.el-table__header th.el-table-fixed-column--right')
    const pinnedLeft = pinned ? pinned.getBoundingClientRect().left : Infinity
    const found = []
    for (const th of table.querySelectorAll('.el-table__header th')) {
      const cell = th.querySelector('.cell')
      const name = cell.textContent.trim()
      if (cell.scrollWidth > cell.clientWidth) found.push(`${name} is cut`)
      if (th !== pinned && !th.classList.contains('el-table-fixed-column--right') && th.getBoundingClientRect().right > pinnedLeft + 1) {
        found.push(`${name} lies under 操作`)
      }
    }
    const wrap = table.querySelector('.el-table__body-wrapper .el-scrollbar__wrap')
    if (wrap.scrollWidth > wrap.clientWidth) found.push(`the table scrolls sideways by ${wrap.scrollWidth - wrap.clientWidth} px`)
    return found
  })
}

// The body cells of the table's rows whose text is cut, except those that show their whole text
// in a tooltip.
function cutCells() {
  return page.evaluate(() => {
    const found = []
    for (const cell of document.querySelectorAll('.page-card .el-table__body .el-table__row .cell')) {
      if (cell.classList.contains('el-tooltip')) continue
      if (cell.scrollWidth > cell.clientWidth) found.push(`"${cell.textContent.trim()}" is cut: ${cell.scrollWidth} px in ${cell.clientWidth}`)
    }
    return found
  })
}

// The texts of a client's permission dialog and of its delete confirmation, with its red button.
async function clientOverlaysContrast() {
  const found = []
  const first = page.locator('.el-table__body .el-table__row').first()
  await first.getByRole('button', { name: '权限' }).click()
  const dialog = page.locator('.el-dialog:visible')
  await dialog.waitFor()
  await settled()
  found.push(...(await lowContrast()))
  await dialog.getByRole('button', { name: '取消' }).click()
  await dialog.waitFor({ state: 'hidden' })
  await first.getByRole('button', { name: '删除' }).click()
  const box = page.locator('.el-message-box:visible')
  await box.waitFor()
  await settled()
  found.push(...(await lowContrast()))
  await box.locator('.el-message-box__btns .el-button:not(.el-button--primary)').click()
  await box.waitFor({ state: 'hidden' })
  return found
}

// The texts of the first card's menu, its warning and danger items included.
async function cardMenuContrast() {
  const menu = page.locator('.list-card').first().locator('.list-card-menu')
  await menu.click()
  const items = page.locator('.el-dropdown-menu:visible')
  await items.waitFor()
  await settled()
  const found = await lowContrast()
  await menu.click()
  await items.waitFor({ state: 'hidden' })
  return found
}

// The login page with a refusal shown; the session stays, so the overview opens again after.
async function loginContrast() {
  await page.goto(base + '/#/login')
  await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
  await page.getByPlaceholder('密码').fill('not-the-password')
  await page.getByRole('button', { name: '登录' }).click()
  await page.locator('.login-error').waitFor()
  await settled()
  const found = await lowContrast()
  await page.goto(base + '/#/dashboard')
  await page.locator('.header .title', { hasText: exact('概览') }).waitFor()
  return found
}

describe('the console at 1280 and 390 px, light and dark', () => {
  before(async () => {
    system = await startSystem()
    base = system.baseURL
    browser = await startBrowser(shotsDir)
    page = browser.page
    await page.setViewportSize(WIDE)
    await page.goto(base + '/#/login')
    await page.getByPlaceholder('管理员账号').fill(ADMIN_USER)
    await page.getByPlaceholder('密码').fill(ADMIN_PASSWORD)
    await page.getByRole('button', { name: '登录' }).click()
    await page.waitForURL(/#\/dashboard$/)
    csrf = (await (await page.request.get(base + '/api/admin/me')).json()).csrf_token
    await seed()
    console.log(`screenshots: ${shotsDir}`)
  })

  after(async () => {
    if (browser) await browser.close()
    if (system) await system.stop()
  })

  test('at 1280 px every list shows each column whole, none under the pinned 操作 column', async () => {
    await page.setViewportSize(WIDE)
    for (const theme of ['light', 'dark']) {
      await setTheme(theme)
      for (const [title, hash] of LISTS) {
        await visit(title, hash)
        assert.deepEqual(await hiddenHeaders(), [], `${hash}, ${theme}`)
        assert.deepEqual(await cutCells(), [], `${hash}, ${theme}`)
      }
    }
    await setTheme('light')
  })

  test('at 390 px the lists are cards, and the first card reaches every action of its row', async () => {
    // The actions of the first row of each table, as the wide page offers them.
    await page.setViewportSize(WIDE)
    const tableActions = {}
    for (const [title, hash] of LISTS) {
      await visit(title, hash)
      const buttons = page.locator('.el-table__body .el-table__row').first().locator('.el-table-fixed-column--right .el-button')
      tableActions[hash] = (await buttons.allInnerTexts()).map((t) => t.trim())
    }
    assert.deepEqual(tableActions['/clients'], ['接入', '权限', '重连', '重置密钥', '删除'])
    assert.deepEqual(tableActions['/proxies'], ['编辑', '删除'])

    await page.setViewportSize(PHONE)
    try {
      for (const [title, hash] of LISTS) {
        await visit(title, hash)
        assert.equal(await page.locator('.page-card .el-table').count(), 0, `${hash} shows no table`)
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
        assert.ok(overflow <= 0, `${hash} is ${overflow} px wider than the window`)
        const card = page.locator('.list-card').first()
        const menu = card.locator('.list-card-menu')
        if (!tableActions[hash].length) {
          assert.equal(await menu.count(), 0, `${hash}: a card without actions has no menu`)
          continue
        }
        await menu.click()
        const items = page.locator('.el-dropdown-menu:visible .el-dropdown-menu__item')
        await items.first().waitFor()
        assert.deepEqual((await items.allInnerTexts()).map((t) => t.trim()), tableActions[hash], `${hash}: the card's menu`)
        await menu.click()
        await items.first().waitFor({ state: 'hidden' })
      }

      // Each action of the first client and the first rule, from the card's menu.
      const act = async (label) => {
        await page.locator('.list-card').first().locator('.list-card-menu').click()
        await page.locator('.el-dropdown-menu:visible .el-dropdown-menu__item', { hasText: exact(label) }).click()
      }
      const dialogClosed = async (title, close) => {
        const dialog = page.locator('.el-dialog:visible', { has: page.locator('.el-dialog__title', { hasText: exact(title) }) })
        await dialog.waitFor()
        const box = await dialog.boundingBox()
        assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, `${title}: from ${box.x} to ${box.x + box.width}`)
        await (close === 'x' ? dialog.locator('.el-dialog__headerbtn') : dialog.getByRole('button', { name: close })).click()
        await dialog.waitFor({ state: 'hidden' })
      }
      const confirmDismissed = async (title) => {
        const box = page.locator('.el-message-box:visible')
        await box.locator('.el-message-box__title', { hasText: exact(title) }).waitFor()
        await box.locator('.el-message-box__btns .el-button:not(.el-button--primary)').click()
        await box.waitFor({ state: 'hidden' })
      }
      const toast = (text) => page.locator('.el-message', { hasText: exact(text) }).first().waitFor()

      await visit('客户端', '/clients')
      const first = page.locator('.list-card').first()
      await first.locator('.name', { hasText: exact(client.name) }).waitFor()
      await first.getByText(exact(client.client_id)).waitFor()
      await first.locator('.list-card-state .el-tag', { hasText: exact('离线') }).waitFor()
      await act('接入')
      await dialogClosed(`接入客户端 ${client.name}`, 'x')
      await act('权限')
      await dialogClosed('客户端权限', '取消')
      await act('重连')
      await toast('已通知客户端重新拉取配置')
      await act('重置密钥')
      await confirmDismissed('重置密钥')
      await act('删除')
      await confirmDismissed('删除客户端')
      await first.locator('.el-switch').click()
      await toast('客户端已禁用')
      await first.locator('.el-switch:not(.is-checked)').waitFor()
      await first.locator('.el-switch').click()
      await toast('客户端已启用')
      await first.locator('.el-switch.is-checked').waitFor()

      await visit('代理规则', '/proxies')
      await act('编辑')
      await dialogClosed('编辑代理', '取消')
      await act('删除')
      await confirmDismissed('删除代理')
      const rule = page.locator('.list-card').first()
      await rule.locator('.el-switch').click()
      await toast('代理已停用')
      await rule.locator('.el-switch:not(.is-checked)').waitFor()
      await rule.locator('.el-switch').click()
      await toast('代理已启用')
      await rule.locator('.el-switch.is-checked').waitFor()
      assert.equal(Number(system.sql(`SELECT COUNT(*) FROM proxies WHERE client_id = ${client.id}`)), 2, 'nothing was deleted')
    } finally {
      await page.setViewportSize(WIDE)
    }
  })

  test('the settings page\'s section titles sit on the card\'s own background', async () => {
    await page.setViewportSize(WIDE)
    try {
      for (const theme of ['light', 'dark']) {
        await setTheme(theme)
        await visit('服务端设置', '/settings')
        const backgrounds = await page.evaluate(() => {
          const opaque = (element) => {
            for (let at = element; at; at = at.parentElement) {
              const colour = getComputedStyle(at).backgroundColor
              if (colour !== 'rgba(0, 0, 0, 0)' && colour !== 'transparent') return colour
            }
            return 'none'
          }
          const card = document.querySelector('.page-card')
          return [...document.querySelectorAll('.el-divider__text')].map((title) => [title.textContent.trim(), opaque(title) === opaque(card)])
        })
        assert.deepEqual(backgrounds, [['基础监听', true], ['认证与安全', true], ['Dashboard API', true], ['日志', true]], theme)
      }
    } finally {
      await setTheme('light')
    }
  })

  test('text contrasts with its background on every page at 1280 px and on the lists at 390 px, light and dark', async () => {
    const found = []
    try {
      for (const [size, pages] of [[WIDE, PAGES], [PHONE, LISTS]]) {
        await page.setViewportSize(size)
        for (const theme of ['light', 'dark']) {
          await setTheme(theme)
          for (const [title, hash] of pages) {
            await visit(title, hash)
            await settled()
            if (theme === 'dark') await browser.shot(`dark-${hash.slice(1)}-${size.width}`)
            const where = `${hash} at ${size.width} px, ${theme}`
            for (const text of await lowContrast()) found.push(`${where}: ${text}`)
            if (hash === '/clients') {
              const overlays = size === WIDE ? await clientOverlaysContrast() : await cardMenuContrast()
              for (const text of overlays) found.push(`${where}: ${text}`)
            }
          }
          if (size === WIDE) {
            for (const text of await loginContrast()) found.push(`/login, ${theme}: ${text}`)
          }
        }
      }
    } finally {
      await setTheme('light')
      await page.setViewportSize(WIDE)
    }
    assert.deepEqual(found, [], 'text below the WCAG AA contrast')
  })
})
