import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { PAGE_SIZES, SEARCH_DELAY_MS, debounce, usePagedList } from '../src/paging.js'

// A server whose answers the test gives out, one request at a time and in any order.
function heldServer() {
  const requests = []
  const fetchPage = vi.fn(
    (params) =>
      new Promise((resolve, reject) => {
        requests.push({ params, resolve, reject })
      }),
  )
  return { fetchPage, requests }
}

// A server that answers every request at once from a list of `count` numbered items.
function listServer(count) {
  const state = { count }
  const fetchPage = vi.fn(async ({ page, page_size }) => {
    const items = []
    for (let i = (page - 1) * page_size + 1; i <= Math.min(state.count, page * page_size); i++) items.push({ id: i })
    return { items, total: state.count }
  })
  return { fetchPage, state }
}

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}

describe('debounce', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('runs once after the last call of a burst, with its arguments', () => {
    const action = vi.fn()
    const later = debounce(action, 100)
    later('a')
    vi.advanceTimersByTime(60)
    later('b')
    vi.advanceTimersByTime(99)
    expect(action).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(action).toHaveBeenCalledTimes(1)
    expect(action).toHaveBeenCalledWith('b')
  })

  it('can be called off', () => {
    const action = vi.fn()
    const later = debounce(action, 100)
    later()
    later.cancel()
    vi.advanceTimersByTime(500)
    expect(action).not.toHaveBeenCalled()
    later()
    vi.advanceTimersByTime(100)
    expect(action).toHaveBeenCalledTimes(1)
  })
})

describe('usePagedList', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('loads the first page of 20 without search text and shows its rows and total', async () => {
    const { fetchPage } = listServer(25)
    const onLoaded = vi.fn()
    const list = usePagedList(fetchPage, { onLoaded })
    expect(PAGE_SIZES).toEqual([20, 50, 100])
    await list.load()
    expect(fetchPage).toHaveBeenCalledWith({ page: 1, page_size: 20, q: '' })
    expect(list.rows.value).toHaveLength(20)
    expect(list.total.value).toBe(25)
    expect(list.loading.value).toBe(false)
    expect(onLoaded).toHaveBeenCalledWith({ items: list.rows.value, total: 25 })
  })

  it('goes to another page, and takes a report of the page shown as no change', async () => {
    const { fetchPage } = listServer(25)
    const list = usePagedList(fetchPage)
    await list.load()
    list.changePage(2)
    await settle()
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 2, page_size: 20, q: '' })
    expect(list.rows.value.map((r) => r.id)).toEqual([21, 22, 23, 24, 25])
    expect(list.page.value).toBe(2)

    list.changePage(2)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(2)
  })

  it('starts at the first page again with a new page size', async () => {
    const { fetchPage } = listServer(120)
    const list = usePagedList(fetchPage)
    await list.load()
    list.changePage(6)
    await settle()
    list.changeSize(50)
    await settle()
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 1, page_size: 50, q: '' })
    expect(list.rows.value).toHaveLength(50)
    list.changeSize(50)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(3)
  })

  it('searches once typing pauses, from the first page, with the text trimmed', async () => {
    const { fetchPage } = listServer(60)
    const list = usePagedList(fetchPage)
    await list.load()
    list.changePage(3)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(2)

    list.q.value = 'n'
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 50)
    list.q.value = ' nas '
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1)
    expect(fetchPage).toHaveBeenCalledTimes(2)
    vi.advanceTimersByTime(1)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(3)
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 1, page_size: 20, q: 'nas' })
    expect(list.page.value).toBe(1)

    // Later pages keep the search text.
    list.changePage(2)
    await settle()
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 2, page_size: 20, q: 'nas' })
  })

  it('searches at once on reset, leaving nothing for the pause to send', async () => {
    const { fetchPage } = listServer(5)
    const list = usePagedList(fetchPage)
    list.q.value = 'box'
    await nextTick()
    await list.reset()
    expect(fetchPage).toHaveBeenCalledTimes(1)
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 1, page_size: 20, q: 'box' })
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 3)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(1)
  })

  it('sends nothing for text typed back to the search shown, or already searched at once', async () => {
    const { fetchPage } = listServer(5)
    const list = usePagedList(fetchPage)
    await list.load()
    list.q.value = 'a'
    await nextTick()
    vi.advanceTimersByTime(100)
    list.q.value = ' '
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 3)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(1)

    // The clear button searches at once and then empties the text.
    list.q.value = 'box'
    await nextTick()
    await list.reset()
    expect(fetchPage).toHaveBeenCalledTimes(2)
    list.q.value = ''
    await list.reset()
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 3)
    await settle()
    expect(fetchPage).toHaveBeenCalledTimes(3)
    expect(fetchPage).toHaveBeenLastCalledWith({ page: 1, page_size: 20, q: '' })
  })

  it('shows only the answer to the newest request, however late the older one comes', async () => {
    const { fetchPage, requests } = heldServer()
    const onLoaded = vi.fn()
    const onError = vi.fn()
    const list = usePagedList(fetchPage, { onLoaded, onError })
    const first = list.load()
    list.changePage(2)
    expect(requests).toHaveLength(2)

    requests[1].resolve({ items: [{ id: 'new' }], total: 21 })
    await settle()
    expect(list.rows.value).toEqual([{ id: 'new' }])
    expect(list.loading.value).toBe(false)

    requests[0].resolve({ items: [{ id: 'old' }], total: 99 })
    await first
    expect(list.rows.value).toEqual([{ id: 'new' }])
    expect(list.total.value).toBe(21)
    expect(onLoaded).toHaveBeenCalledTimes(1)

    // A late failure of a replaced request is not reported either.
    const third = list.load()
    list.load()
    requests[3].resolve({ items: [], total: 0 })
    requests[2].reject(new Error('stale'))
    await third
    expect(onError).not.toHaveBeenCalled()
  })

  it('stays loading until the newest request is answered', async () => {
    const { fetchPage, requests } = heldServer()
    const list = usePagedList(fetchPage)
    list.load()
    list.load()
    requests[0].resolve({ items: [], total: 0 })
    await settle()
    expect(list.loading.value).toBe(true)
    requests[1].resolve({ items: [], total: 0 })
    await settle()
    expect(list.loading.value).toBe(false)
  })

  it('shows the last page when the page shown no longer exists', async () => {
    const { fetchPage, state } = listServer(41)
    const list = usePagedList(fetchPage)
    await list.load()
    list.changePage(3)
    await settle()
    expect(list.rows.value.map((r) => r.id)).toEqual([41])

    // The one row of page 3 is deleted, and the list is loaded again.
    state.count = 40
    await list.load()
    expect(fetchPage.mock.calls.map(([p]) => p.page)).toEqual([1, 3, 3, 2])
    expect(list.page.value).toBe(2)
    expect(list.rows.value).toHaveLength(20)
    expect(list.total.value).toBe(40)

    // Everything gone: the first page, empty, and no further request.
    state.count = 0
    await list.load()
    expect(fetchPage.mock.calls.map(([p]) => p.page)).toEqual([1, 3, 3, 2, 2, 1])
    expect(list.page.value).toBe(1)
    expect(list.rows.value).toEqual([])
    expect(list.total.value).toBe(0)
  })

  it('reports a failure and keeps the rows shown', async () => {
    const onError = vi.fn()
    let fail = false
    const fetchPage = vi.fn(async () => {
      if (fail) throw new Error('请求失败 (502)')
      return { items: [{ id: 1 }], total: 1 }
    })
    const list = usePagedList(fetchPage, { onError })
    await list.load()
    fail = true
    await list.load()
    expect(onError).toHaveBeenCalledWith(new Error('请求失败 (502)'))
    expect(list.rows.value).toEqual([{ id: 1 }])
    expect(list.loading.value).toBe(false)
    expect(list.failure.value).toBe('请求失败 (502)')
    // The next answer clears it.
    fail = false
    await list.load()
    expect(list.failure.value).toBe('')
  })

  it('takes an answer without items or total as an empty page', async () => {
    const list = usePagedList(async () => ({}))
    await list.load()
    expect(list.rows.value).toEqual([])
    expect(list.total.value).toBe(0)
  })

  it('loads quietly: no overlay, no reported failure, the failure kept for the table', async () => {
    const onError = vi.fn()
    let fail = false
    const fetchPage = vi.fn(async () => {
      if (fail) throw new Error('无法连接服务器，请检查网络')
      return { items: [{ id: 1 }], total: 1 }
    })
    const list = usePagedList(fetchPage, { onError })
    const pending = list.load({ quiet: true })
    expect(list.loading.value).toBe(false)
    await pending
    const first = list.loadedAt.value
    expect(first).toBeGreaterThan(0)
    fail = true
    await list.load({ quiet: true })
    expect(onError).not.toHaveBeenCalled()
    expect(list.failure.value).toBe('无法连接服务器，请检查网络')
    expect(list.rows.value).toEqual([{ id: 1 }])
    expect(list.loadedAt.value).toBeGreaterThanOrEqual(first)
  })
})
