import { describe, expect, it } from 'vitest'
import { carriesSecretHashes, detectFormat, exportAddress, rowNote, rowPlace } from '../src/transfer.js'

describe('transfer', () => {
  it('addresses the export of each kind and format', () => {
    expect(exportAddress('csv', 'clients')).toBe('/api/admin/export?format=csv&what=clients')
    expect(exportAddress('json', 'all', true)).toBe('/api/admin/export?format=json&what=all&secrets=hash')
  })

  it('detects the format as the server does', () => {
    expect(detectFormat('{"clients":[]}')).toBe('json')
    expect(detectFormat('\uFEFF \n {')).toBe('json')
    expect(detectFormat('\uFEFFclient_id,name\r\n')).toBe('csv')
    expect(detectFormat('')).toBe('csv')
  })

  it('tells whether a JSON file carries secret hashes', () => {
    expect(carriesSecretHashes('{"clients":[{"secret_hash":"$2a$10$x"}]}')).toBe(true)
    expect(carriesSecretHashes('{"clients":[{"name":"a"}],"rules":[]}')).toBe(false)
    expect(carriesSecretHashes('client_id\r\n')).toBe(false)
    expect(carriesSecretHashes('{"clients":[null]}')).toBe(false)
  })

  it('describes rows', () => {
    expect(rowNote({ action: 'refused', reason: '客户端名称不合法', changes: [] })).toBe('客户端名称不合法')
    expect(rowNote({ action: 'change', changes: ['max_proxies', 'secret_hash', 'odd'] })).toBe(
      '修改：代理数上限、密钥、odd',
    )
    expect(rowNote({ action: 'create', changes: [] })).toBe('')
    expect(rowPlace('csv', { line: 3 })).toBe('第 3 行')
    expect(rowPlace('json', { line: 3 })).toBe('第 3 条')
  })
})
