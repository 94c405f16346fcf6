// The console's only way to the server: every admin API call, the session it runs under and the
// CSRF token that state-changing calls must carry. Both live in memory only; after a reload the
// router's guard fetches them again from /me.

import { NETWORK_ERROR } from './texts.js'

let csrfToken = ''
let sessionPromise = null

// Sends one request to the admin API and hands the successful answer to `read`. Fails with an
// Error whose message is fit to show: the server's `error` member (and `field` its `field`), the
// status when the answer has none, or NETWORK_ERROR (with `unreachable` set) when the server could
// not be reached at all.
async function exchange(path, options, read) {
  const method = options.method || 'GET'
  const headers = { ...(options.headers || {}) }
  const hasBody = options.body !== undefined
  if (hasBody && !Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
    headers['Content-Type'] = 'application/json'
  }
  if (method !== 'GET' && method !== 'HEAD') {
    headers['X-CSRF-Token'] = csrfToken
  }

  let response
  try {
    response = await fetch('/api/admin' + path, {
      method,
      headers,
      credentials: 'include',
      body: hasBody ? JSON.stringify(options.body) : undefined,
    })
  } catch {
    const error = new Error(NETWORK_ERROR)
    error.unreachable = true
    throw error
  }

  if (response.status === 401) {
    // The server forgot us (expired, logged out elsewhere, restarted): start over at the login
    // page, which brings the admin back to the page left.
    sessionPromise = null
    if (!window.location.hash.startsWith('#/login')) {
      window.location.hash = loginAddress(window.location.hash.replace(/^#/, ''))
    }
  }
  if (response.status >= 200 && response.status <= 299) return read(response)

  let data
  try {
    data = await response.json()
  } catch {
    data = {}
  }
  const message = data && typeof data === 'object' && data.error ? data.error : `请求失败 (${response.status})`
  const error = new Error(message)
  error.status = response.status
  // The input field a refusal is about, when the server names one.
  if (data && typeof data.field === 'string') error.field = data.field
  throw error
}

async function readJson(response) {
  try {
    return await response.json()
  } catch {
    return {}
  }
}

// One admin API call answered with JSON: the parsed answer ({} when it is not JSON).
export function apiRequest(path, options = {}) {
  return exchange(path, options, readJson)
}

// One admin API call answered with text, such as a configuration file.
export function apiText(path, options = {}) {
  return exchange(path, options, (response) => response.text())
}

// The login page's address, naming the page to return to after the login.
export function loginAddress(left) {
  return left && left !== '/' ? '#/login?next=' + encodeURIComponent(left) : '#/login'
}

// Where a login leads: the page named by `next` when it is a page of the console, else the overview.
export function pageAfterLogin(next) {
  return typeof next === 'string' && next.startsWith('/') && !next.startsWith('//') && !next.startsWith('/login')
    ? next
    : '/dashboard'
}

export async function loginAdmin(username, password) {
  const answer = await apiRequest('/login', { method: 'POST', body: { username, password } })
  csrfToken = answer.csrf_token
  sessionPromise = Promise.resolve(answer)
  return answer
}

// Whether the console should offer the first admin's setup instead of the sign-in.
export async function setupNeeded() {
  const answer = await apiRequest('/setup')
  return answer.needed === true
}

// Creates the first admin ({ token, username, password }) and signs it in, as a login does.
export async function setupAdmin(body) {
  const answer = await apiRequest('/setup', { method: 'POST', body })
  csrfToken = answer.csrf_token
  sessionPromise = Promise.resolve(answer)
  return answer
}

export async function logoutAdmin() {
  try {
    await apiRequest('/logout', { method: 'POST' })
  } finally {
    sessionPromise = null
    csrfToken = ''
  }
}

// Asks the server who is signed in, once: later calls share the cached result until a login,
// a logout, a 401 or a forced check replaces it.
export function loadSession(force = false) {
  if (!sessionPromise || force) {
    const pending = apiRequest('/me').then((me) => {
      csrfToken = me.csrf_token
      return me
    })
    // A failed check stays cached; nobody may be listening yet, so keep it from being reported
    // as an unhandled rejection. Callers still see the failure.
    pending.catch(() => {})
    sessionPromise = pending
  }
  return sessionPromise
}

function given(value) {
  return value !== undefined && value !== null && value !== ''
}

// The query part of a list request: "?" and the given members in their order, or nothing when
// none is given.
function query(params) {
  const search = new URLSearchParams()
  for (const [key, value] of Object.entries(params || {})) {
    if (given(value)) search.append(key, value)
  }
  const text = search.toString()
  return text ? '?' + text : ''
}

export const api = {
  overview: () => apiRequest('/overview'),
  // The frps runtime snapshot alone, with whether frps runs on an outdated frps.toml.
  runtime: () => apiRequest('/runtime'),
  // Without `page` the whole list; with it {items, total}, narrowed by `q`.
  clients: (params) => apiRequest('/clients' + query(params)),
  createClient: (body) => apiRequest('/clients', { method: 'POST', body }),
  updateClient: (id, body) => apiRequest(`/clients/${id}`, { method: 'PUT', body }),
  deleteClient: (id) => apiRequest(`/clients/${id}`, { method: 'DELETE' }),
  resetSecret: (id) => apiRequest(`/clients/${id}/reset-secret`, { method: 'POST' }),
  reconnectClient: (id) => apiRequest(`/clients/${id}/reconnect`, { method: 'POST' }),
  frpcConfig: (id) => apiText(`/clients/${id}/frpc-config`),
  proxies: (params) => apiRequest('/proxies' + query(params)),
  createProxy: (body) => apiRequest('/proxies', { method: 'POST', body }),
  updateProxy: (id, body) => apiRequest(`/proxies/${id}`, { method: 'PUT', body }),
  deleteProxy: (id) => apiRequest(`/proxies/${id}`, { method: 'DELETE' }),
  toggleProxy: (id, enabled) => apiRequest(`/proxies/${id}/toggle`, { method: 'POST', body: { enabled } }),
  // body: {content, secrets: 'keep' | 'new'}; answers what each row of the file would become.
  previewImport: (body) => apiRequest('/import/preview', { method: 'POST', body }),
  // The same body: imports every row or, when one is refused, none.
  applyImport: (body) => apiRequest('/import', { method: 'POST', body }),
  traffic: (params) => apiRequest('/traffic' + query(params)),
  logs: (params) => apiRequest('/logs?' + new URLSearchParams(params).toString()),
  frpsSettings: () => apiRequest('/settings/frps'),
  saveFrpsSettings: (body) => apiRequest('/settings/frps', { method: 'POST', body }),
  previewFrpsSettings: (body) => apiRequest('/settings/frps/preview', { method: 'POST', body }),
  changePassword: (body) => apiRequest('/password', { method: 'POST', body }),
  // {items, events, formats}: a webhook's URL comes back as its scheme and host only.
  webhooks: () => apiRequest('/webhooks'),
  createWebhook: (body) => apiRequest('/webhooks', { method: 'POST', body }),
  updateWebhook: (id, body) => apiRequest(`/webhooks/${id}`, { method: 'PUT', body }),
  deleteWebhook: (id) => apiRequest(`/webhooks/${id}`, { method: 'DELETE' }),
  testWebhook: (id) => apiRequest(`/webhooks/${id}/test`, { method: 'POST' }),
}
