// The words the console shows for the codes the server stores: one place, so that every page
// names a state, an event or a failure the same way.

export const PRODUCT_NAME = 'tollgard 管理后台'

export const NETWORK_ERROR = '无法连接服务器，请检查网络'

// A word and a tag colour per code; a code not listed shows as it came, in grey.
const RUN_STATUS = {
  running: { label: '运行中', type: 'success' },
  starting: { label: '启动中', type: 'warning' },
  failed: { label: '启动失败', type: 'danger' },
  stopped: { label: '已停止', type: 'info' },
  unknown: { label: '未知', type: 'info' },
  offline: { label: '离线', type: 'warning' },
  'start error': { label: '启动失败', type: 'danger' },
  'wait start': { label: '等待启动', type: 'warning' },
  'check failed': { label: '检查失败', type: 'danger' },
  closed: { label: '已关闭', type: 'info' },
  error: { label: '出错', type: 'danger' },
}

const LOG_EVENT = {
  client_login: { label: '客户端登录', type: 'success' },
  auth_fail: { label: '认证失败', type: 'danger' },
  proxy_start: { label: '代理注册', type: 'primary' },
  proxy_stop: { label: '代理关闭', type: 'info' },
  user_conn_reject: { label: '访问被拒绝', type: 'warning' },
}

const LOG_LEVEL = {
  info: { label: '信息', type: 'info' },
  warn: { label: '警告', type: 'warning' },
  error: { label: '错误', type: 'danger' },
}

function lookup(table, code) {
  return table[code] || { label: code || '-', type: 'info' }
}

export const runStatusText = (code) => lookup(RUN_STATUS, code)
export const logEventText = (code) => lookup(LOG_EVENT, code)
export const logLevelText = (code) => lookup(LOG_LEVEL, code)

// Who enforces the bandwidth limit frps reports for a running proxy: frps itself or frpc.
const BANDWIDTH_MODE = {
  server: '（服务端限速）',
  client: '（客户端限速）',
}

export const bandwidthModeText = (mode) => BANDWIDTH_MODE[mode] || ''

// How many rules a client may have enabled at once, as its row in the list says it; 0 is no limit.
export const proxyLimitText = (max) => (max > 0 ? `最多启用 ${max} 条代理` : '代理数不限')

// The state of a client's tollgard-agent from its last status report, which is absent when none
// came since the server started.
export function agentReportText(report) {
  if (!report) return { label: '未上报', type: 'info' }
  return report.frpc_running ? { label: 'frpc 运行中', type: 'success' } : { label: 'frpc 未运行', type: 'danger' }
}

// The proxies of an agent's report, each with its state in words and frpc's error text, if any.
export function agentProxyLines(report) {
  return (report?.proxies || []).map((proxy) => ({
    name: proxy.name || '-',
    ...runStatusText(proxy.status),
    error: proxy.error || '',
  }))
}

// An event log row that stands for several identical events close together (`count` of the
// answer): the count to show beside its message, and what it means; empty for a single event.
// `formatTime` turns the stored UTC time of the last one into the words shown.
export function logRepeatText(row, formatTime) {
  const count = Number(row?.count || 1)
  if (count <= 1) return { label: '', hint: '' }
  return {
    label: `×${count}`,
    hint: `10 分钟内重复 ${count} 次，最后一次 ${formatTime(row.last_at || row.created_at)}`,
  }
}

// The choices of a filter: every known code with its word.
const optionsOf = (table) => Object.entries(table).map(([value, { label }]) => ({ value, label }))
export const LOG_EVENT_OPTIONS = optionsOf(LOG_EVENT)
export const LOG_LEVEL_OPTIONS = optionsOf(LOG_LEVEL)

// The warning of the overview when records that frps's and the agents' requests wrote behind their
// answers were lost (`write_failure` of the overview answer): what was lost, how many and when.
// `formatTime` turns the stored UTC times into the words shown. Null when nothing was lost.
export function writeFailureText(failure, formatTime) {
  if (!failure) return null
  const rows = Number(failure.rows_dropped || 0).toLocaleString('zh-CN')
  const started = formatTime(failure.started_at)
  const reason = failure.error ? `原因：${failure.error}` : ''
  if (!failure.ended_at) {
    return {
      title: `记录写入失败：自 ${started} 起已丢弃 ${rows} 条记录`,
      description: `frps 的接入请求照常答复；未能写入的是事件日志、运行状态和最近在线时间。${reason}`,
    }
  }
  return {
    title: `${started} 至 ${formatTime(failure.ended_at)} 记录写入失败，丢弃了 ${rows} 条记录`,
    description: `其间 frps 的接入请求照常答复；丢失的是事件日志、运行状态和最近在线时间。${reason}`,
  }
}
