// What a client's host needs to connect: the configuration of tollgard-agent, the command that
// starts it, and the server's frpc.toml with the secret filled in when the console knows it.

// The server never keeps a secret; its frpc.toml carries this in its place.
export const SECRET_PLACEHOLDER = '<客户端密钥>'

export const AGENT_CONFIG_PATH = '/etc/tollgard-agent/tollgard-agent.toml'
export const AGENT_COMMAND = `tollgard-agent -c ${AGENT_CONFIG_PATH}`

// A TOML basic string: JSON's escapes (\", \\, \n, \uXXXX) are TOML's too.
function tomlString(value) {
  return JSON.stringify(String(value))
}

// tollgard-agent.toml for one client, keys in the order the agent documents them. The agent
// writes frpc.toml itself, so that file lives in its own state folder.
export function agentConfig({ serverUrl, clientId, clientKey }) {
  const entries = [
    ['server_url', serverUrl],
    ['client_id', clientId],
    ['client_key', clientKey || SECRET_PLACEHOLDER],
    ['frpc_bin', 'frpc'],
    ['frpc_config_path', '/var/lib/tollgard-agent/frpc.toml'],
    ['state_dir', '/var/lib/tollgard-agent'],
  ]
  return entries.map(([key, value]) => `${key} = ${tomlString(value)}`).join('\n') + '\n'
}

// The text with every placeholder replaced by the real secret; without one it stays as it is.
export function withSecret(text, secret) {
  if (!secret) return text
  return text.split(SECRET_PLACEHOLDER).join(secret)
}

export function isLoopback(host) {
  const name = host.replace(/^\[|\]$/g, '').toLowerCase()
  return name === 'localhost' || name === '::1' || /^127\.\d+\.\d+\.\d+$/.test(name)
}

// The address agents reach this server at: the console's own origin, unless the console is
// opened on this machine's loopback address while the server tells agents another address; then
// that address, with the console's scheme and port.
export function agentServerUrl(location, publicAddr) {
  const addr = (publicAddr || '').trim()
  if (!isLoopback(location.hostname) || !addr || isLoopback(addr)) return location.origin
  const host = addr.includes(':') && !addr.startsWith('[') ? `[${addr}]` : addr
  return `${location.protocol}//${host}${location.port ? ':' + location.port : ''}`
}
