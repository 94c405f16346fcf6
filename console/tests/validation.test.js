import { describe, expect, it } from 'vitest'
import {
  checkClient,
  checkFrpsSettings,
  checkProxy,
  fieldOfMessage,
  isBandwidthLimit,
  isHostName,
  isIPAddress,
  isSourceAddress,
} from '../src/validation.js'

describe('addresses', () => {
  it.each([
    ['127.0.0.1', true, false],
    ['192.168.1.10', true, false],
    ['256.1.1.1', false, false],
    ['01.2.3.4', false, false],
    ['1.2.3', false, false],
    ['::1', true, false],
    ['2001:db8::8a2e:370:7334', true, false],
    ['::ffff:192.0.2.1', true, false],
    ['fe80::1%eth0', false, false],
    ['[::1]', false, false],
    ['2001:db8:::1', false, false],
    ['nas.lan', false, true],
    ['localhost', false, true],
    ['my-host', false, true],
    ['-bad.lan', false, false],
    ['a..b', false, false],
    ['1.2.3.4.5', false, false],
    ['host_1', false, false],
    [' nas', false, false],
    ['a'.repeat(64), false, false],
  ])('%j: IP %s, host name %s', (text, ip, host) => {
    expect(isIPAddress(text)).toBe(ip)
    expect(isHostName(text)).toBe(host)
  })
})

describe('bandwidth limits', () => {
  it.each([
    ['100KB', true],
    ['1.5MB', true],
    ['0.5KB', true],
    [' 10MB ', true],
    ['', true],
    ['  ', true],
    [undefined, true],
    ['100kb', false],
    ['100Kb', false],
    ['0KB', false],
    ['0.0MB', false],
    ['10 MB', false],
    ['10GB', false],
    ['100', false],
    ['1.1234567MB', false],
    ['1234567890123KB', false],
    ['KB', false],
    ['.5MB', false],
    ['1.MB', false],
    ['-1KB', false],
    ['1e3KB', false],
  ])('%j: %s', (text, ok) => {
    expect(isBandwidthLimit(text)).toBe(ok)
  })
})

describe('allowed source entries', () => {
  it.each([
    ['203.0.113.7', true],
    ['2001:db8::1', true],
    ['::1', true],
    ['203.0.113.0/24', true],
    ['0.0.0.0/0', true],
    ['1.2.3.4/32', true],
    ['2001:db8::/32', true],
    ['::/0', true],
    ['::/128', true],
    ['1.2.3.4/33', false],
    ['::/129', false],
    ['1.2.3.4/', false],
    ['1.2.3.4/-1', false],
    ['1.2.3.4/+8', false],
    ['1.2.3.4/0032', false],
    ['1.2.3.4/8/8', false],
    ['/24', false],
    ['256.0.0.0/8', false],
    ['1.2.3/24', false],
    ['abc', false],
    ['abc/8', false],
    ['example.com', false],
    ['fe80::1%eth0', false],
  ])('%j: %s', (entry, ok) => {
    expect(isSourceAddress(entry)).toBe(ok)
  })
})

describe('client form', () => {
  it.each([
    [{ name: '办公室 NAS' }, {}],
    [{ name: '  ' }, { name: '客户端名称不能为空' }],
    [{ name: 'a/b' }, { name: '客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线' }],
    [{ name: 'x'.repeat(41) }, { name: '客户端名称不能超过 40 个字符' }],
    [{ name: '路'.repeat(40) }, {}],
    [{ name: '路'.repeat(41) }, { name: '客户端名称不能超过 40 个字符' }],
    [{ name: 'x'.repeat(200) }, { name: '客户端名称不能超过 40 个字符' }],
    [{ name: 'n', max_proxies: 0 }, {}],
    [{ name: 'n', max_proxies: -1 }, { max_proxies: '代理数上限不能小于 0（0 表示不限制）' }],
    [{ name: 'n', max_proxies: null }, { max_proxies: '代理数上限不能小于 0（0 表示不限制）' }],
    [{ name: 'n', allowed_ports: '' }, {}],
    [{ name: 'n', allowed_ports: ' 6000-6010, 7000\n8000 ' }, {}],
    [{ name: 'n', allowed_ports: '6000-6010,70000' }, { allowed_ports: '允许端口格式错误: 70000' }],
    [{ name: 'n', allowed_ports: '7000-6000' }, { allowed_ports: '允许端口格式错误: 7000-6000' }],
    [{ name: 'n', allowed_ports: '1-2-3' }, { allowed_ports: '允许端口格式错误: 1-2-3' }],
    [{ name: 'n', allowed_ports: '0' }, { allowed_ports: '允许端口格式错误: 0' }],
    [{ name: 'n', allowed_ports: 'ssh' }, { allowed_ports: '允许端口格式错误: ssh' }],
    [{ name: 'n', bandwidth_limit: '' }, {}],
    [{ name: 'n', bandwidth_limit: '512KB' }, {}],
    [{ name: 'n', bandwidth_limit: ' 100kb ' }, { bandwidth_limit: '带宽限制格式错误: 100kb' }],
    [{ name: 'n', bandwidth_limit: '0KB' }, { bandwidth_limit: '带宽限制格式错误: 0KB' }],
  ])('%j gives %j', (form, errors) => {
    expect(checkClient(form)).toEqual(errors)
  })
})

describe('proxy form', () => {
  const client = {
    allow_tcp: true,
    allow_udp: false,
    allow_http: true,
    allow_https: true,
    allow_remote_port: true,
    allow_custom_domain: true,
    allow_subdomain: false,
    allowed_ports: '10000-20000,30000',
  }
  const tcp = { name: 'ssh', type: 'tcp', local_ip: '127.0.0.1', local_port: 22, remote_port: 10022 }
  const http = { name: 'web', type: 'http', local_ip: 'nas.lan', local_port: 80, custom_domains: 'a.example.com', subdomain: '' }
  it.each([
    ['a good tcp rule', tcp, client, {}],
    ['the last port of the list', { ...tcp, remote_port: 30000 }, client, {}],
    ['no name', { ...tcp, name: '' }, client, { name: '代理名称不能为空' }],
    ['a Han name', { ...tcp, name: '路由器管理' }, client, {}],
    ['a name with a dot', { ...tcp, name: 'a.b' }, client, { name: '代理名称只能包含中文、英文字母、数字、下划线、横线' }],
    ['a name with a blank', { ...tcp, name: '路由器 管理' }, client, { name: '代理名称只能包含中文、英文字母、数字、下划线、横线' }],
    ['a name of 41 Han characters', { ...tcp, name: '路'.repeat(41) }, client, { name: '代理名称不能超过 40 个字符' }],
    ['a bad local address', { ...tcp, local_ip: '300.1.1.1' }, client, { local_ip: '本地地址格式错误: 300.1.1.1' }],
    ['an empty local address (the server takes 127.0.0.1)', { ...tcp, local_ip: '' }, client, {}],
    ['no local port', { ...tcp, local_port: null }, client, { local_port: '本地端口必须在 1-65535 之间' }],
    ['a port outside the allowance', { ...tcp, remote_port: 30001 }, client, { remote_port: '远端端口 30001 不在允许范围内（10000-20000,30000）' }],
    ['any port without a known client', { ...tcp, remote_port: 30001 }, null, {}],
    ['a type not allowed', { ...tcp, type: 'udp' }, client, { type: '该客户端未开启 UDP 代理权限' }],
    ['no remote-port permission', tcp, { ...client, allow_remote_port: false }, { remote_port: '该客户端未开启远端端口权限' }],
    ['a good http rule', http, client, {}],
    ['http without domain or subdomain', { ...http, custom_domains: ' , ' }, client, { custom_domains: 'HTTP/HTTPS 代理必须填写自定义域名或子域名' }],
    ['a wildcard domain', { ...http, custom_domains: '*.example.com, b.example.com' }, client, {}],
    ['a bad domain', { ...http, custom_domains: 'a.example.com,bad_name.com' }, client, { custom_domains: '自定义域名格式错误: bad_name.com' }],
    ['a subdomain without permission', { ...http, subdomain: 'demo' }, client, { subdomain: '该客户端未开启子域名权限' }],
    ['a bad subdomain', { ...http, subdomain: 'de mo' }, { ...client, allow_subdomain: true }, { subdomain: '子域名格式错误: de mo' }],
    ['domains without permission', http, { ...client, allow_custom_domain: false }, { custom_domains: '该客户端未开启自定义域名权限' }],
    ['a bandwidth limit', { ...tcp, bandwidth_limit: '1.5MB' }, client, {}],
    ['a lower-case bandwidth unit', { ...tcp, bandwidth_limit: '100kb' }, client, { bandwidth_limit: '带宽限制格式错误: 100kb' }],
    ['a blank inside the limit', { ...tcp, bandwidth_limit: ' 10 MB ' }, client, { bandwidth_limit: '带宽限制格式错误: 10 MB' }],
    ['no limit on an http rule', { ...http, bandwidth_limit: '' }, client, {}],
    ['a zero limit on an http rule', { ...http, bandwidth_limit: '0KB' }, client, { bandwidth_limit: '带宽限制格式错误: 0KB' }],
    ['sources split at commas, blanks and lines', { ...tcp, allowed_sources: '203.0.113.0/24, 2001:db8::/32\n198.51.100.7 ,,' }, client, {}],
    ['sources of an https rule', { ...http, type: 'https', allowed_sources: '::1' }, client, {}],
    ['a prefix past 32', { ...tcp, allowed_sources: '203.0.113.0/24,1.2.3.4/33' }, client, { allowed_sources: '来源地址格式错误: 1.2.3.4/33' }],
    ['a prefix past 128', { ...tcp, allowed_sources: '::/129' }, client, { allowed_sources: '来源地址格式错误: ::/129' }],
    ['a name for a source', { ...tcp, allowed_sources: 'abc' }, client, { allowed_sources: '来源地址格式错误: abc' }],
    ['blank sources of a udp rule', { ...tcp, type: 'udp', allowed_sources: ' , ' }, null, {}],
    [
      'sources of a udp rule',
      { ...tcp, type: 'udp', allowed_sources: '203.0.113.0/24' },
      null,
      { allowed_sources: 'UDP 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件' },
    ],
    [
      'sources of an http rule, however written',
      { ...http, allowed_sources: 'abc' },
      client,
      { allowed_sources: 'HTTP 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件' },
    ],
    [
      'a bad limit and a bad source together',
      { ...tcp, bandwidth_limit: '1GB', allowed_sources: '10.0.0.0/8 x' },
      client,
      { bandwidth_limit: '带宽限制格式错误: 1GB', allowed_sources: '来源地址格式错误: x' },
    ],
  ])('%s', (_, form, owner, errors) => {
    expect(checkProxy(form, owner)).toEqual(errors)
  })
})

describe('frps settings form', () => {
  const good = {
    'frps.bind_addr': '0.0.0.0',
    'frps.bind_port': 7000,
    'frps.vhost_http_port': 80,
    'frps.vhost_https_port': 443,
    'frps.dashboard_port': 0,
    'frps.log_max_days': 3,
    'frps.max_ports_per_client': 0,
  }
  it.each([
    ['the defaults', {}, {}],
    ['no control port', { 'frps.bind_port': 0 }, { 'frps.bind_port': 'frps 控制端口必须在 1-65535 之间' }],
    ['a port past 65535', { 'frps.vhost_http_port': 70000 }, { 'frps.vhost_http_port': 'HTTP 虚拟主机端口必须在 0-65535 之间' }],
    ['a cleared number', { 'frps.log_max_days': null }, { 'frps.log_max_days': '日志保留天数必须是非负整数' }],
    ['two keys on one port', { 'frps.dashboard_port': 443 }, { 'frps.dashboard_port': 'Dashboard API 端口与HTTPS 虚拟主机端口不能使用同一端口 443' }],
    ['a host name to bind', { 'frps.bind_addr': 'frp.example.com' }, { 'frps.bind_addr': '绑定地址必须是 IP 地址' }],
    ['IPv6 to bind', { 'frps.bind_addr': '::' }, {}],
  ])('%s', (_, change, errors) => {
    expect(checkFrpsSettings({ ...good, ...change })).toEqual(errors)
  })
})

describe('the field a server message names', () => {
  it.each([
    ['远端端口 10022 已被代理 ssh 使用', 'remote_port'],
    ['自定义域名 a.com 已被代理 web 使用', 'custom_domains'],
    ['代理名称 web 已存在', 'name'],
    ['客户端名称不能超过 40 个字符', 'name'],
    ['代理数上限不能小于 0（0 表示不限制）', 'max_proxies'],
    ['允许端口格式错误: x', 'allowed_ports'],
    ['该客户端未开启 HTTP 代理权限', 'type'],
    ['已启用代理数达到上限 5', 'enabled'],
    ['原密码错误', 'old_password'],
    // Settings refusals come with their field: their words name none.
    ['HTTP 虚拟主机端口与控制端口不能使用同一端口 7000', ''],
    ['带宽限制格式错误: 100kb', 'bandwidth_limit'],
    ['来源地址格式错误: abc', 'allowed_sources'],
    ['UDP 代理不支持来源限制：frps 只在 TCP、HTTPS、TCPMUX、STCP、SUDP 代理有连接时询问插件', 'allowed_sources'],
    ['frps verify 失败: line 3: unknown key', ''],
    ['请求失败 (502)', ''],
  ])('%s → %j', (message, field) => {
    expect(fieldOfMessage(message)).toBe(field)
  })
})
