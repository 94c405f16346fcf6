// The state of a table that the server hands out one page at a time: the page shown, its size,
// the search text and the rows of the last answer.
import { ref, watch } from 'vue'

export const PAGE_SIZES = [20, 50, 100]
export const SEARCH_DELAY_MS = 300

// Calls `action` once `ms` after the last of a burst of calls, with that call's arguments.
export function debounce(action, ms) {
  let timer = null
  function debounced(...args) {
    clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      action(...args)
    }, ms)
  }
  debounced.cancel = () => {
    clearTimeout(timer)
    timer = null
  }
  return debounced
}

// `fetchPage({ page, page_size, q })` asks the server for one page and resolves to its answer,
// at least {items, total}. Only the answer to the newest request is shown: an older one that
// arrives late is dropped. `onLoaded` sees each shown answer whole, `onError` each failure.
export function usePagedList(fetchPage, options = {}) {
  const { onLoaded, onError, pageSize = PAGE_SIZES[0], searchDelay = SEARCH_DELAY_MS } = options
  const rows = ref([])
  const total = ref(0)
  const page = ref(1)
  const size = ref(pageSize)
  const q = ref('')
  const loading = ref(false)
  // Why the last request failed, until one succeeds: an empty table says this, not "no data".
  const failure = ref('')
  // When the last load ended, for a refresh that follows it.
  const loadedAt = ref(0)
  let newest = 0
  // The search text of the newest request.
  let searched = ''

  // A quiet load (a refresh nobody asked for) shows no loading overlay and reports no failure
  // but the table's own.
  async function load(options) {
    const quiet = Boolean(options && options.quiet)
    const ticket = ++newest
    searched = q.value.trim()
    if (!quiet) loading.value = true
    try {
      const answer = await fetchPage({ page: page.value, page_size: size.value, q: searched })
      if (ticket !== newest) return
      const items = Array.isArray(answer.items) ? answer.items : []
      const count = Number(answer.total || 0)
      // A delete, or rows gone elsewhere, can leave the page shown past the last one: show the
      // last page there is instead of an empty table.
      const last = Math.max(1, Math.ceil(count / size.value))
      if (items.length === 0 && page.value > last) {
        page.value = last
        await load(options)
        return
      }
      rows.value = items
      total.value = count
      failure.value = ''
      if (onLoaded) await onLoaded(answer)
    } catch (e) {
      if (ticket !== newest) return
      failure.value = e.message
      if (onError && !quiet) onError(e)
    } finally {
      if (ticket === newest) {
        loading.value = false
        loadedAt.value = Date.now()
      }
    }
  }

  // From the first page again, for a new search or filter.
  function reset() {
    searchLater.cancel()
    page.value = 1
    return load()
  }

  // Text typed back to what is shown (or a search already made at once, on Enter or on the
  // clear button) needs no request.
  const searchLater = debounce(reset, searchDelay)
  watch(q, (value) => {
    if (value.trim() === searched) searchLater.cancel()
    else searchLater()
  })

  // The pager also reports the page it already shows; only a different page is a new request.
  function changePage(value) {
    if (value === page.value) return
    page.value = value
    load()
  }

  function changeSize(value) {
    if (value === size.value) return
    size.value = value
    page.value = 1
    load()
  }

  return { rows, total, page, size, q, loading, failure, loadedAt, load, reset, changePage, changeSize }
}
