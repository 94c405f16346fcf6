import { describe, expect, it } from 'vitest'
import { AGENT_COMMAND, agentConfig, agentServerUrl, withSecret } from '../src/connectGuide.js'

describe('agentConfig', () => {
  it('writes the six keys, with the placeholder when the secret is not known', () => {
    expect(agentConfig({ serverUrl: 'https://tg.example.com', clientId: 'c_ab12' })).toBe(
      [
        'server_url = "https://tg.example.com"',
        'client_id = "c_ab12"',
        'client_key = "<客户端密钥>"',
        'frpc_bin = "frpc"',
        'frpc_config_path = "/var/lib/tollgard-agent/frpc.toml"',
        'state_dir = "/var/lib/tollgard-agent"',
        '',
      ].join('\n'),
    )
  })

  it('fills in a known secret and quotes as TOML does', () => {
    const text = agentConfig({ serverUrl: 'http://h:8080', clientId: 'c_"x\\', clientKey: 'sk_01' })
    expect(text).toContain('client_id = "c_\\"x\\\\"\n')
    expect(text).toContain('client_key = "sk_01"\n')
  })

  it('is started with its file', () => {
    expect(AGENT_COMMAND).toBe('tollgard-agent -c /etc/tollgard-agent/tollgard-agent.toml')
  })
})

describe('withSecret', () => {
  it.each([
    ['every placeholder', 'a = "<客户端密钥>"\nb = "<客户端密钥>"\n', 'sk_9', 'a = "sk_9"\nb = "sk_9"\n'],
    ['no secret keeps the text', 'a = "<客户端密钥>"\n', '', 'a = "<客户端密钥>"\n'],
    ['a text without placeholder', 'user = "c_1"\n', 'sk_9', 'user = "c_1"\n'],
  ])('replaces %s', (_, text, secret, expected) => {
    expect(withSecret(text, secret)).toBe(expected)
  })
})

describe('agentServerUrl', () => {
  const at = (href) => {
    const url = new URL(href)
    return { origin: url.origin, protocol: url.protocol, hostname: url.hostname, port: url.port }
  }
  it.each([
    ['a console on a real name keeps its origin', 'https://tg.example.com/#/clients', '203.0.113.5', 'https://tg.example.com'],
    ['loopback takes the public address with its port', 'http://127.0.0.1:8080/', '203.0.113.5', 'http://203.0.113.5:8080'],
    ['localhost takes a public host name', 'http://localhost:8080/', 'frp.example.com', 'http://frp.example.com:8080'],
    ['an IPv6 public address is bracketed', 'http://[::1]:8080/', '2001:db8::1', 'http://[2001:db8::1]:8080'],
    ['a loopback public address keeps the origin', 'http://127.0.0.1:8080/', '127.0.0.1', 'http://127.0.0.1:8080'],
    ['no public address keeps the origin', 'http://127.0.0.1:8080/', '', 'http://127.0.0.1:8080'],
    ['a default port stays unwritten', 'https://localhost/', 'frp.example.com', 'https://frp.example.com'],
  ])('%s', (_, href, publicAddr, expected) => {
    expect(agentServerUrl(at(href), publicAddr)).toBe(expected)
  })
})
