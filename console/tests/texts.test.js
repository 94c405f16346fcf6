import { describe, expect, it } from 'vitest'
import {
  LOG_EVENT_OPTIONS,
  LOG_LEVEL_OPTIONS,
  agentProxyLines,
  agentReportText,
  bandwidthModeText,
  logEventText,
  logLevelText,
  proxyLimitText,
  runStatusText,
  writeFailureText,
} from '../src/texts.js'

describe('words for codes', () => {
  it.each([
    [runStatusText, 'running', '运行中', 'success'],
    [runStatusText, 'stopped', '已停止', 'info'],
    [runStatusText, 'unknown', '未知', 'info'],
    [runStatusText, 'offline', '离线', 'warning'],
    [runStatusText, 'start error', '启动失败', 'danger'],
    [runStatusText, 'wait start', '等待启动', 'warning'],
    [runStatusText, 'check failed', '检查失败', 'danger'],
    [runStatusText, 'closed', '已关闭', 'info'],
    [runStatusText, 'new', 'new', 'info'],
    [runStatusText, '', '-', 'info'],
    [logEventText, 'auth_fail', '认证失败', 'danger'],
    [logEventText, 'client_login', '客户端登录', 'success'],
    [logEventText, 'proxy_start', '代理注册', 'primary'],
    [logEventText, 'proxy_stop', '代理关闭', 'info'],
    [logEventText, 'user_conn_reject', '访问被拒绝', 'warning'],
    [logLevelText, 'info', '信息', 'info'],
    [logLevelText, 'warn', '警告', 'warning'],
    [logLevelText, 'error', '错误', 'danger'],
  ])('%#: %s reads %s', (words, code, label, type) => {
    expect(words(code)).toEqual({ label, type })
  })

  it('offers every event and level as a filter choice', () => {
    expect(LOG_EVENT_OPTIONS.map((o) => o.value)).toEqual([
      'client_login',
      'auth_fail',
      'proxy_start',
      'proxy_stop',
      'user_conn_reject',
    ])
    expect(LOG_LEVEL_OPTIONS).toEqual([
      { value: 'info', label: '信息' },
      { value: 'warn', label: '警告' },
      { value: 'error', label: '错误' },
    ])
  })
})

describe('who enforces the bandwidth limit frps reports', () => {
  it.each([
    ['server', '（服务端限速）'],
    ['client', '（客户端限速）'],
    ['', ''],
    [undefined, ''],
    ['other', ''],
  ])('%j reads %j', (mode, text) => {
    expect(bandwidthModeText(mode)).toBe(text)
  })
})

describe('words for an agent report', () => {
  const report = (fields) => ({ frpc_running: true, proxies: [], reported_at: '2026-03-05T01:02:03Z', ...fields })

  it.each([
    [undefined, '未上报', 'info'],
    [null, '未上报', 'info'],
    [report({ frpc_running: true }), 'frpc 运行中', 'success'],
    [report({ frpc_running: false }), 'frpc 未运行', 'danger'],
  ])('%#: frpc reads %s', (given, label, type) => {
    expect(agentReportText(given)).toEqual({ label, type })
  })

  it('names each proxy with its state in words and the error frpc gave', () => {
    const proxies = [
      { name: 'ssh', status: 'start error', error: 'port already used' },
      { name: 'web', status: 'running', error: '' },
      { name: 'db', status: 'wait start' },
      { name: '', status: 'new', error: '' },
    ]
    expect(agentProxyLines(report({ proxies }))).toEqual([
      { name: 'ssh', label: '启动失败', type: 'danger', error: 'port already used' },
      { name: 'web', label: '运行中', type: 'success', error: '' },
      { name: 'db', label: '等待启动', type: 'warning', error: '' },
      { name: '-', label: 'new', type: 'info', error: '' },
    ])
  })

  it('lists no proxies for a report without any, or no report', () => {
    expect(agentProxyLines(report({ proxies: [] }))).toEqual([])
    expect(agentProxyLines({ frpc_running: false, reported_at: '2026-03-05T01:02:03Z' })).toEqual([])
    expect(agentProxyLines(undefined)).toEqual([])
  })
})

describe('lost records on the overview', () => {
  const time = (value) => `<${value}>`

  it('says nothing when nothing was lost', () => {
    expect(writeFailureText(null, time)).toBeNull()
    expect(writeFailureText(undefined, time)).toBeNull()
  })

  it('names the count, the start and the reason while it lasts', () => {
    expect(
      writeFailureText(
        { ended_at: '', error: 'disk I/O error', rows_dropped: 12345, started_at: '2026-12-18T08:00:00Z' },
        time,
      ),
    ).toEqual({
      title: '记录写入失败：自 <2026-12-18T08:00:00Z> 起已丢弃 12,345 条记录',
      description: 'frps 的接入请求照常答复；未能写入的是事件日志、运行状态和最近在线时间。原因：disk I/O error',
    })
  })

  it('names both ends once it is over', () => {
    expect(
      writeFailureText(
        {
          ended_at: '2026-12-18T08:05:00Z',
          error: '写入队列已满（50000 条待写）',
          rows_dropped: 7,
          started_at: '2026-12-18T08:00:00Z',
        },
        time,
      ),
    ).toEqual({
      title: '<2026-12-18T08:00:00Z> 至 <2026-12-18T08:05:00Z> 记录写入失败，丢弃了 7 条记录',
      description: '其间 frps 的接入请求照常答复；丢失的是事件日志、运行状态和最近在线时间。原因：写入队列已满（50000 条待写）',
    })
  })
})

describe('a client limit of enabled rules', () => {
  it.each([
    [10, '最多启用 10 条代理'],
    [1, '最多启用 1 条代理'],
    [0, '代理数不限'],
  ])('%j reads %j', (max, text) => {
    expect(proxyLimitText(max)).toBe(text)
  })
})
