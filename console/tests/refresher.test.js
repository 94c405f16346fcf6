import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { refresher } from '../src/refresher.js'

describe('refresher', () => {
  let shown
  let refresh
  let timer

  beforeEach(() => {
    vi.useFakeTimers()
    shown = true
    refresh = vi.fn()
    timer = refresher(refresh, { interval: 10_000, visible: () => shown })
  })

  afterEach(() => {
    timer.stop()
    vi.useRealTimers()
  })

  it('refreshes the interval after the last load, not before', () => {
    timer.loaded()
    vi.advanceTimersByTime(9_999)
    expect(refresh).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it('is put off by a load in between', () => {
    timer.loaded()
    vi.advanceTimersByTime(6_000)
    timer.loaded()
    vi.advanceTimersByTime(6_000)
    expect(refresh).not.toHaveBeenCalled()
    vi.advanceTimersByTime(4_000)
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it('waits while hidden and refreshes once on showing', () => {
    timer.loaded()
    shown = false
    vi.advanceTimersByTime(60_000)
    expect(refresh).not.toHaveBeenCalled()
    shown = true
    timer.visibilityChanged()
    expect(refresh).toHaveBeenCalledTimes(1)
    timer.visibilityChanged()
    expect(refresh).toHaveBeenCalledTimes(1)
  })

  it('does not refresh on showing before it was due', () => {
    timer.loaded()
    shown = false
    vi.advanceTimersByTime(5_000)
    shown = true
    timer.visibilityChanged()
    expect(refresh).not.toHaveBeenCalled()
  })

  it('stops for good', () => {
    timer.loaded()
    timer.stop()
    vi.advanceTimersByTime(60_000)
    expect(refresh).not.toHaveBeenCalled()
  })
})
