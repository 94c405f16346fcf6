// The console's only way to the server: every admin API call, the session it runs under and the
// CSRF token that state-changing calls must carry. Both live in memory only; after a reload the
// router's guard fetches them again from /me.

let csrfToken = ''
let sessionPromise = null

// Sends one request to the admin API and gives its parsed JSON answer. Fails with an Error whose
// message is fit to show: the server's `error` member, or the status when the answer has none.
export async function apiRequest(path, options = {}) {
  const method = options.method || 'GET'
  const headers = { ...(options.headers || {}) }
  const hasBody = options.body !== undefined
  if (hasBody && !Object.keys(headers).some((name) => name.toLowerCase() === 'content-type')) {
    headers['Content-Type'] = 'application/json'
  }
  if (method !== 'GET' && method !== 'HEAD') {
    headers['X-CSRF-Token'] = csrfToken
  }

  const response = await fetch('/api/admin' + path, {
    method,
    headers,
    credentials: 'include',
    body: hasBody ? JSON.stringify(options.body) : undefined,
  })

  let data
  try {
    data = await response.json()
  } catch {
    data = {}
  }

  if (response.status === 401) {
    // The server forgot us (expired, logged out elsewhere, restarted): start over at the login page.
    sessionPromise = null
    if (!window.location.hash.startsWith('#/login')) {
      window.location.hash = '#/login'
    }
  }
  if (response.status < 200 || response.status > 299) {
    const message = data && typeof data === 'object' && data.error ? data.error : `请求失败 (${response.status})`
    throw new Error(message)
  }
  return data
}

export async function loginAdmin(username, password) {
  const answer = await apiRequest('/login', { method: 'POST', body: { username, password } })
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
  // Without `page` the whole list; with it {items, total}, narrowed by `q`.
  clients: (params) => apiRequest('/clients' + query(params)),
  createClient: (body) => apiRequest('/clients', { method: 'POST', body }),
  updateClient: (id, body) => apiRequest(`/clients/${id}`, { method: 'PUT', body }),
  deleteClient: (id) => apiRequest(`/clients/${id}`, { method: 'DELETE' }),
  resetSecret: (id) => apiRequest(`/clients/${id}/reset-secret`, { method: 'POST' }),
  reconnectClient: (id) => apiRequest(`/clients/${id}/reconnect`, { method: 'POST' }),
  proxies: (params) => apiRequest('/proxies' + query(params)),
  createProxy: (body) => apiRequest('/proxies', { method: 'POST', body }),
  updateProxy: (id, body) => apiRequest(`/proxies/${id}`, { method: 'PUT', body }),
  deleteProxy: (id) => apiRequest(`/proxies/${id}`, { method: 'DELETE' }),
  toggleProxy: (id, enabled) => apiRequest(`/proxies/${id}/toggle`, { method: 'POST', body: { enabled } }),
  traffic: (params) => apiRequest('/traffic' + query(params)),
  logs: (params) => apiRequest('/logs?' + new URLSearchParams(params).toString()),
  frpsSettings: () => apiRequest('/settings/frps'),
  saveFrpsSettings: (body) => apiRequest('/settings/frps', { method: 'POST', body }),
  previewFrpsSettings: (body) => apiRequest('/settings/frps/preview', { method: 'POST', body }),
  changePassword: (body) => apiRequest('/password', { method: 'POST', body }),
}
