// Export files and their import: the download address of an export, the file's format as the
// server will read it, and the words the import dialog shows for each row.

// The most an import request may carry: the admin API's body limit, with room for the envelope.
export const MOST_IMPORT_BYTES = 2 * 1024 * 1024 - 4096

// The address of an export download. `kind`: 'all', 'clients' or 'rules'; CSV holds one kind;
// `withHashes` adds the clients' secret hashes (JSON only).
export function exportAddress(format, kind, withHashes = false) {
  const params = new URLSearchParams({ format, what: kind })
  if (withHashes) params.set('secrets', 'hash')
  return '/api/admin/export?' + params.toString()
}

// 'json' when the text starts with "{" (after a byte order mark and blanks), else 'csv': the
// server decides the same way.
export function detectFormat(text) {
  return /^\uFEFF?\s*\{/.test(text) ? 'json' : 'csv'
}

// Whether a JSON export carries some client's secret hash.
export function carriesSecretHashes(text) {
  try {
    const document = JSON.parse(text.replace(/^\uFEFF/, ''))
    return Array.isArray(document?.clients) && document.clients.some((client) => client?.secret_hash)
  } catch {
    return false
  }
}

const ACTIONS = {
  create: { label: '新建', type: 'success' },
  change: { label: '修改', type: 'warning' },
  unchanged: { label: '不变', type: 'info' },
  refused: { label: '拒绝', type: 'danger' },
}

// The tag of a row's outcome.
export function actionTag(action) {
  return ACTIONS[action] || { label: action, type: 'info' }
}

const FIELD_LABELS = {
  name: '名称',
  enabled: '启用',
  allow_tcp: 'TCP 权限',
  allow_udp: 'UDP 权限',
  allow_http: 'HTTP 权限',
  allow_https: 'HTTPS 权限',
  allow_stcp: 'STCP 权限',
  allow_sudp: 'SUDP 权限',
  allow_remote_port: '远端端口权限',
  allow_custom_domain: '自定义域名权限',
  allow_subdomain: '子域名权限',
  allowed_ports: '允许端口',
  max_proxies: '代理数上限',
  registered_only: '仅已登记的代理',
  bandwidth_limit: '带宽限制',
  remark: '备注',
  secret_hash: '密钥',
  type: '类型',
  local_ip: '本地地址',
  local_port: '本地端口',
  remote_port: '远端端口',
  custom_domains: '自定义域名',
  subdomain: '子域名',
  locations: '路径',
  use_encryption: '加密',
  use_compression: '压缩',
  allowed_sources: '允许来源',
}

// What the dialog says of a row: the refusal, or the changed fields by their names in the forms.
export function rowNote(row) {
  if (row.action === 'refused') return row.reason
  if (row.action === 'change') return '修改：' + row.changes.map((key) => FIELD_LABELS[key] || key).join('、')
  return ''
}

// Where a row stands in its file: a CSV line, or a place in a JSON list.
export function rowPlace(format, row) {
  return format === 'csv' ? `第 ${row.line} 行` : `第 ${row.line} 条`
}

export function kindText(kind) {
  return kind === 'client' ? '客户端' : '代理规则'
}
