// The server's checks of what an admin types, run in the browser first so that most mistakes
// are shown under their field before anything is sent. Each check gives the server's own words;
// each form's check gives { field: message } for the fields that fail (empty when all pass).

const isDigits = (text) => /^[0-9]+$/.test(text)

// An IPv4 address in dotted-decimal form (no leading zeros, as the server reads it) or an IPv6
// address in any of its text forms, with nothing around it.
export function isIPAddress(text) {
  if (/^\d{1,3}(\.\d{1,3}){3}$/.test(text)) {
    return text.split('.').every((part) => Number(part) <= 255 && (part === '0' || !part.startsWith('0')))
  }
  if (!text.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(text)) return false
  try {
    new URL(`http://[${text}]/`)
    return true
  } catch {
    return false
  }
}

// Dot-separated labels of 1 to 63 ASCII letters, digits or hyphens, none starting or ending with
// a hyphen, 253 characters at most.
export function isDnsLabels(text) {
  if (!text || text.length > 253) return false
  return text.split('.').every((label) => /^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/.test(label))
}

// A host name: DNS labels whose last label is not all digits.
export function isHostName(text) {
  return isDnsLabels(text) && !isDigits(text.slice(text.lastIndexOf('.') + 1))
}

// The items of a list field, split as the server splits it: at commas and blanks.
export function listItems(text) {
  return [...new Set((text || '').split(/[,\s]+/).filter(Boolean))]
}

function portNumber(text) {
  if (!isDigits(text)) return null
  const port = Number(text)
  return port >= 1 && port <= 65535 ? port : null
}

// The first entry of an allowed-ports text that is no port 1-65535 or range low-high, or ''.
export function badAllowedPort(text) {
  for (const item of listItems(text)) {
    const [low, high, ...rest] = item.split('-')
    const ok = high === undefined ? portNumber(low) !== null : rest.length === 0 && portNumber(low) !== null && portNumber(high) !== null && Number(low) <= Number(high)
    if (!ok) return item
  }
  return ''
}

// Whether an allowed-ports text admits `port`; blank admits every port.
export function portAllowed(allowed, port) {
  const items = listItems(allowed)
  if (items.length === 0) return true
  return items.some((item) => {
    const [low, high] = item.split('-')
    return high === undefined ? Number(low) === port : Number(low) <= port && port <= Number(high)
  })
}

const inPortRange = (value) => Number.isInteger(value) && value >= 1 && value <= 65535

// A bandwidth limit as frp reads it: a number above 0 followed by KB or MB in upper case (frp
// takes "100kb" for no limit at all). Blank means none of its own.
export function isBandwidthLimit(text) {
  const value = (text || '').trim()
  if (!value) return true
  return /^[0-9]{1,12}(\.[0-9]{1,6})?(KB|MB)$/.test(value) && Number(value.slice(0, -2)) > 0
}

// One entry of an allowed-sources list: an IPv4 or IPv6 address, or a range address/prefix.
export function isSourceAddress(entry) {
  const slash = entry.indexOf('/')
  if (slash < 0) return isIPAddress(entry)
  const address = entry.slice(0, slash)
  const prefix = entry.slice(slash + 1)
  if (!isIPAddress(address) || !isDigits(prefix) || prefix.length > 3) return false
  return Number(prefix) <= (address.includes(':') ? 128 : 32)
}

// The rule types whose visitors frps asks the plug-in about, of those a rule can have.
export const SOURCE_RULE_TYPES = ['tcp', 'https']

function checkLimits(form, errors) {
  if (form.bandwidth_limit !== undefined && !isBandwidthLimit(form.bandwidth_limit)) {
    errors.bandwidth_limit = '带宽限制格式错误: ' + form.bandwidth_limit.trim()
  }
}

function checkSources(form, errors) {
  const sources = listItems(form.allowed_sources)
  if (!sources.length) return
  if (!SOURCE_RULE_TYPES.includes(form.type)) {
    errors.allowed_sources = `${String(form.type).toUpperCase()} 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件`
    return
  }
  const bad = sources.find((entry) => !isSourceAddress(entry))
  if (bad) errors.allowed_sources = '来源地址格式错误: ' + bad
}

// The longest client or rule name, in characters (a Han character counts one).
export const MAX_NAME_LENGTH = 40

// The server's name rule: not blank, at most MAX_NAME_LENGTH characters, only the characters of
// `pattern`, which `allowed` lists in words. '' when the name passes.
function nameError(name, what, pattern, allowed) {
  if (!name) return `${what}不能为空`
  if ([...name].length > MAX_NAME_LENGTH) return `${what}不能超过 ${MAX_NAME_LENGTH} 个字符`
  if (!pattern.test(name)) return `${what}只能包含${allowed}`
  return ''
}

// Why the server would refuse a (trimmed) client name; '' when it would take it.
export function clientNameError(name) {
  return nameError(name, '客户端名称', /^[\p{Script=Han}A-Za-z0-9 _.-]+$/u, '中文、英文字母、数字、空格、下划线、点、横线')
}

export function checkClient(form) {
  const errors = {}
  const name = clientNameError((form.name || '').trim())
  if (name) errors.name = name
  if (form.max_proxies !== undefined && !(Number.isInteger(form.max_proxies) && form.max_proxies >= 0)) {
    errors.max_proxies = '代理数上限不能小于 0（0 表示不限制）'
  }
  if (form.allowed_ports !== undefined) {
    const bad = badAllowedPort(form.allowed_ports)
    if (bad) errors.allowed_ports = '允许端口格式错误: ' + bad
  }
  checkLimits(form, errors)
  return errors
}

// `client` is the rule's client when known: its permissions and allowed ports.
export function checkProxy(form, client) {
  const errors = {}
  const name = nameError((form.name || '').trim(), '代理名称', /^[\p{Script=Han}A-Za-z0-9_-]+$/u, '中文、英文字母、数字、下划线、横线')
  if (name) errors.name = name
  const localIp = (form.local_ip || '').trim()
  if (localIp && !isIPAddress(localIp) && !isHostName(localIp)) errors.local_ip = '本地地址格式错误: ' + localIp
  if (!inPortRange(form.local_port)) errors.local_port = '本地端口必须在 1-65535 之间'
  if (client && client[`allow_${form.type}`] === false) {
    errors.type = `该客户端未开启 ${String(form.type).toUpperCase()} 代理权限`
  }
  checkLimits(form, errors)
  checkSources(form, errors)

  if (form.type === 'tcp' || form.type === 'udp') {
    if (client && client.allow_remote_port === false) errors.remote_port = '该客户端未开启远端端口权限'
    else if (!inPortRange(form.remote_port)) errors.remote_port = '远端端口必须在 1-65535 之间'
    else if (client && !portAllowed(client.allowed_ports, form.remote_port)) {
      errors.remote_port = `远端端口 ${form.remote_port} 不在允许范围内（${client.allowed_ports}）`
    }
    return errors
  }
  const domains = listItems(form.custom_domains)
  const badDomain = domains.find((domain) => !isHostName(domain.startsWith('*.') ? domain.slice(2) : domain))
  const subdomain = (form.subdomain || '').trim()
  if (badDomain) errors.custom_domains = '自定义域名格式错误: ' + badDomain
  else if (domains.length && client && client.allow_custom_domain === false) errors.custom_domains = '该客户端未开启自定义域名权限'
  if (subdomain && !isDnsLabels(subdomain)) errors.subdomain = '子域名格式错误: ' + subdomain
  else if (subdomain && client && client.allow_subdomain === false) errors.subdomain = '该客户端未开启子域名权限'
  if (!domains.length && !subdomain) errors.custom_domains = 'HTTP/HTTPS 代理必须填写自定义域名或子域名'
  return errors
}

const PORT_KEYS = ['frps.bind_port', 'frps.vhost_http_port', 'frps.vhost_https_port', 'frps.dashboard_port']
const COUNT_KEYS = ['frps.log_max_days', 'frps.max_ports_per_client']

// How messages name the settings: by the labels of the settings page (the dashboard port and the
// log days with their section's name, which the page shows above them).
export const FRPS_LABELS = {
  'frps.bind_port': '控制端口',
  'frps.vhost_http_port': 'HTTP 虚拟主机端口',
  'frps.vhost_https_port': 'HTTPS 虚拟主机端口',
  'frps.dashboard_port': 'Dashboard API 端口',
  'frps.log_max_days': '日志保留天数',
  'frps.max_ports_per_client': '每客户端端口上限',
}

export function checkFrpsSettings(form) {
  const errors = {}
  for (const key of [...PORT_KEYS, ...COUNT_KEYS]) {
    const value = form[key]
    if (!Number.isInteger(value) || value < 0) errors[key] = `${FRPS_LABELS[key]}必须是非负整数`
  }
  for (const key of PORT_KEYS) {
    if (!errors[key] && form[key] > 65535) errors[key] = `${FRPS_LABELS[key]}必须在 0-65535 之间`
  }
  if (!errors['frps.bind_port'] && form['frps.bind_port'] < 1) errors['frps.bind_port'] = 'frps 控制端口必须在 1-65535 之间'
  const taken = new Map()
  for (const key of PORT_KEYS) {
    const port = form[key]
    if (errors[key] || !port) continue
    if (taken.has(port)) errors[key] = `${FRPS_LABELS[key]}与${FRPS_LABELS[taken.get(port)]}不能使用同一端口 ${port}`
    else taken.set(port, key)
  }
  if (!isIPAddress(form['frps.bind_addr'] || '')) errors['frps.bind_addr'] = '绑定地址必须是 IP 地址'
  return errors
}

// The field a message of the server names, by its opening words, for the refusals that do not
// come with their field; '' when it names none.
const FIELD_OF_MESSAGE = [
  [/^客户端名称/, 'name'],
  [/^允许端口/, 'allowed_ports'],
  [/^代理名称/, 'name'],
  [/^暂不支持代理类型|^该客户端未开启 \S+ 代理权限/, 'type'],
  [/^本地地址/, 'local_ip'],
  [/^本地端口/, 'local_port'],
  [/^远端端口|^该客户端未开启远端端口权限/, 'remote_port'],
  [/^自定义域名|^HTTP\/HTTPS 代理必须|^该客户端未开启自定义域名权限/, 'custom_domains'],
  [/^子域名|^该客户端未开启子域名权限/, 'subdomain'],
  [/^已启用代理数达到上限/, 'enabled'],
  [/^代理数上限/, 'max_proxies'],
  [/^带宽限制/, 'bandwidth_limit'],
  [/^来源地址|^\S+ 代理不支持来源限制/, 'allowed_sources'],
  [/^原密码/, 'old_password'],
  [/^新密码/, 'new_password'],
]

export function fieldOfMessage(message) {
  const found = FIELD_OF_MESSAGE.find(([pattern]) => pattern.test(message))
  return found ? found[1] : ''
}

// The password change: the old password given, a new one of at least 8 bytes.
export function checkPassword(form) {
  const errors = {}
  if (!form.old_password) errors.old_password = '请输入原密码'
  if (new TextEncoder().encode(form.new_password || '').length < 8) errors.new_password = '新密码至少 8 位'
  return errors
}
