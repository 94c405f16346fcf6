import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { formatBytes, formatTime } from '../src/utils.js'

describe('formatBytes', () => {
  it.each([
    [undefined, '0 B'],
    [null, '0 B'],
    ['', '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    ['512', '512 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [99.99 * 1024, '99.99 KB'],
    [100 * 1024, '100 KB'],
    [1023 * 1024, '1023 KB'],
    [1024 ** 2, '1.00 MB'],
    [5.25 * 1024 ** 3, '5.25 GB'],
    [1024 ** 4, '1.00 TB'],
    [1024 ** 5, '1.00 PB'],
    [1024 ** 6, '1024 PB'],
    [String(1024 ** 2), '1.00 MB'],
  ])('%j gives %s', (value, expected) => {
    expect(formatBytes(value)).toBe(expected)
  })
})

describe('formatTime', () => {
  const originalTZ = process.env.TZ
  beforeAll(() => {
    process.env.TZ = 'Asia/Shanghai'
  })
  afterAll(() => {
    process.env.TZ = originalTZ
  })

  it.each([
    [undefined, '-'],
    [null, '-'],
    ['', '-'],
    ['not a date', 'not a date'],
    ['2024-13-45T99:00:00Z', '2024-13-45T99:00:00Z'],
    // Stored UTC timestamps are shown on the browser's clock, 24-hour, unpadded date.
    ['2024-03-05T01:02:03Z', '2024/3/5 09:02:03'],
    ['2024-12-31T23:59:59Z', '2025/1/1 07:59:59'],
    // Midnight must read 00, not 24.
    ['2024-03-05T16:00:00Z', '2024/3/6 00:00:00'],
    // The runtime's last sync carries its own offset.
    ['2024-03-05T13:30:00+08:00', '2024/3/5 13:30:00'],
  ])('%j gives %s', (value, expected) => {
    expect(formatTime(value)).toBe(expected)
  })
})
