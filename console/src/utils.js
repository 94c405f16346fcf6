const UNITS = ['KB', 'MB', 'GB', 'TB', 'PB']

// Byte count as people read it: "1023 B", "1.50 KB", "100 KB", "1024 PB".
export function formatBytes(value) {
  const n = Number(value || 0)
  if (n < 1024) return `${n} B`
  let quotient = n / 1024
  let unit = 0
  while (quotient >= 1024 && unit < UNITS.length - 1) {
    quotient /= 1024
    unit += 1
  }
  const digits = quotient >= 100 ? 0 : 2
  return `${quotient.toFixed(digits)} ${UNITS[unit]}`
}

// A stored timestamp in the browser's own time zone, as a Chinese reader expects it,
// for example 2024/3/5 09:02:03. Text that is no date is shown as it came.
export function formatTime(value) {
  if (value === undefined || value === null || value === '') return '-'
  const date = new Date(value)
  if (Number.isNaN(date.getTime())) return value
  return date.toLocaleString('zh-CN', {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  })
}
