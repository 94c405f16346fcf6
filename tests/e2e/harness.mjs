// Starts a real tollgard-web on free ports with a throw-away data directory, a stand-in frps
// (verify only) and a stand-in frps dashboard API, and drives Debian's Chromium against it.
//
// Environment: TOLLGARD_BIN (default build/tollgard-web), TOLLGARD_FRPS_BIN (default: a verify-only
// script written into the temp directory), CHROMIUM_BIN (default /usr/bin/chromium),
// TOLLGARD_SHOTS_DIR (default: a new temp directory, printed).
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repoRoot = path.resolve(here, '..', '..')

export const ADMIN_USER = 'admin'
export const ADMIN_PASSWORD = 'e2e-pass-01'

// What the stand-in dashboard reports; the console shows these in the dashboard's frps section.
export const FRPS_INFO = {
  version: '0.70.1',
  bindPort: 7000,
  vhostHTTPPort: 80,
  vhostHTTPSPort: 443,
  totalTrafficIn: 1536,
  totalTrafficOut: 3 * 1024 * 1024,
  curConns: 7,
  clientCounts: 0,
  proxyTypeCount: {},
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

function tomlString(value) {
  return JSON.stringify(value)
}

// A stand-in for frps's own "verify -c FILE": accepts every file that exists.
function writeFrpsStandIn(dir) {
  const file = path.join(dir, 'frps')
  fs.writeFileSync(
    file,
    [
      '#!/bin/sh',
      'if [ "$1" = "verify" ] && [ "$2" = "-c" ] && [ -f "$3" ]; then',
      '  echo "frps: the configuration file $3 syntax is ok"',
      '  exit 0',
      'fi',
      'echo "frps stand-in: unsupported arguments: $*" >&2',
      'exit 1',
      '',
    ].join('\n'),
    { mode: 0o755 },
  )
  return file
}

// The three read-only calls of frps's dashboard API that the synchronisation makes.
function startDashboardStandIn(port) {
  const server = http.createServer((req, res) => {
    const reply = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }
    if (req.url === '/api/serverinfo') return reply(200, FRPS_INFO)
    if (req.url === '/api/clients') return reply(200, [])
    if (req.url.startsWith('/api/proxy/')) return reply(200, { proxies: [] })
    return reply(404, { msg: 'not found' })
  })
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)))
}

async function waitForHealth(baseURL, child, logFile) {
  const deadline = Date.now() + 30_000
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`tollgard-web ended with status ${child.exitCode}:\n${fs.readFileSync(logFile, 'utf8')}`)
    }
    try {
      const response = await fetch(baseURL + '/healthz')
      if (response.ok) return
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 150))
  }
  throw new Error(`tollgard-web did not answer /healthz within 30 s:\n${fs.readFileSync(logFile, 'utf8')}`)
}

// With `withAdmin` false, `init` is skipped: the server starts without an admin and logs the
// console's setup link (`output()` gives what it printed).
export async function startSystem({ withAdmin = true } = {}) {
  const bin = process.env.TOLLGARD_BIN || path.join(repoRoot, 'build', 'tollgard-web')
  if (!fs.existsSync(bin)) {
    throw new Error(`tollgard-web not found at ${bin}; build it first or set TOLLGARD_BIN`)
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-e2e-'))
  const dataDir = path.join(root, 'data')
  const [adminPort, pluginPort, dashboardPort] = [await freePort(), await freePort(), await freePort()]
  const frpsBin = process.env.TOLLGARD_FRPS_BIN || writeFrpsStandIn(root)
  const dashboard = await startDashboardStandIn(dashboardPort)

  const configFile = path.join(root, 'tollgard-web.toml')
  const config = {
    data_dir: dataDir,
    admin_addr: '127.0.0.1',
    admin_port: adminPort,
    plugin_addr: '127.0.0.1',
    plugin_port: pluginPort,
    public_addr: '127.0.0.1',
    frps_config_path: path.join(dataDir, 'frps.toml'),
    frps_restart_mode: 'none',
    frps_bin: frpsBin,
    frps_dashboard_url: `http://127.0.0.1:${dashboardPort}`,
    session_ttl_hours: 24,
    log_file: path.join(root, 'tollgard-web.log'),
  }
  const toml = Object.entries(config)
    .map(([key, value]) => `${key} = ${typeof value === 'number' ? value : tomlString(value)}`)
    .join('\n')
  fs.writeFileSync(configFile, toml + '\n')

  if (withAdmin) {
    execFileSync(bin, ['init', '-c', configFile, '-admin-user', ADMIN_USER, '-admin-password', ADMIN_PASSWORD], {
      cwd: root,
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: 60_000,
    })
  }

  const outFile = path.join(root, 'run.out')
  const out = fs.openSync(outFile, 'a')
  const child = spawn(bin, ['run', '-c', configFile], { cwd: root, stdio: ['ignore', out, out] })
  fs.closeSync(out)
  const baseURL = `http://127.0.0.1:${adminPort}`
  await waitForHealth(baseURL, child, outFile)
  console.log(`tollgard-web at ${baseURL}, files and log in ${root}`)

  return {
    root,
    baseURL,
    dbFile: path.join(dataDir, 'tollgard.db'),
    frpsConfigPath: config.frps_config_path,
    output() {
      return fs.readFileSync(outFile, 'utf8')
    },
    sql(statement) {
      return execFileSync('sqlite3', ['-cmd', '.timeout 10000', this.dbFile, statement], { encoding: 'utf8' }).trim()
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGTERM')
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
        await ended
        clearTimeout(timer)
      }
      await new Promise((resolve) => dashboard.close(resolve))
    },
  }
}

// `args` are more Chromium switches (a host-resolver rule, say).
export async function startBrowser(shotsDir, { args = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tollgard-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1440, height: 900 },
    acceptDownloads: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
      ...args,
    ],
  })
  context.setDefaultTimeout(15_000)
  const page = context.pages()[0] || (await context.newPage())
  // What the page's Content-Security-Policy refused: the console must need nothing it forbids.
  const blocked = []
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/.test(message.text())) blocked.push(message.text())
  })
  return {
    context,
    page,
    blocked,
    async shot(name) {
      // Once dialogs, drawers and messages have finished moving in.
      await page.waitForFunction(() =>
        document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
      )
      await page.screenshot({ path: path.join(shotsDir, name + '.png') })
    },
    async close() {
      await context.close()
      fs.rmSync(profile, { recursive: true, force: true })
    },
  }
}

// Local calendar date, as the server stores traffic days.
export function localDate(daysAgo = 0) {
  const d = new Date()
  d.setDate(d.getDate() - daysAgo)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}
