import { describe, expect, it } from 'vitest'
import { logRepeatText, runStatusText } from '../src/texts.js'

describe('rule states and repeated events', () => {
  it.each([
    ['failed', '启动失败', 'danger'],
    ['starting', '启动中', 'warning'],
  ])('the derived state %s reads %s', (code, label, type) => {
    expect(runStatusText(code)).toEqual({ label, type })
  })

  const formatTime = (stamp) => `<${stamp}>`
  it.each([
    [{ count: 1, created_at: 'a', last_at: 'a' }, { label: '', hint: '' }],
    [{ created_at: 'a' }, { label: '', hint: '' }],
    [{ count: 20, created_at: 'a', last_at: 'b' }, { label: '×20', hint: '10 分钟内重复 20 次，最后一次 <b>' }],
    [{ count: 2, created_at: 'a', last_at: '' }, { label: '×2', hint: '10 分钟内重复 2 次，最后一次 <a>' }],
  ])('%#: a row counted %o', (row, want) => {
    expect(logRepeatText(row, formatTime)).toEqual(want)
  })
})
