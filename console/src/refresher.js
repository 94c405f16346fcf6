// A list that refreshes itself: `refresh` runs `interval` ms after the last load ended (any load:
// a manual one puts the next refresh off), only while the page is visible; a refresh that fell
// due while it was hidden runs as soon as it is visible again.
export function refresher(refresh, { interval, visible }) {
  let timer = null
  let due = false

  function stop() {
    clearTimeout(timer)
    timer = null
  }

  function tick() {
    timer = null
    if (visible()) refresh()
    else due = true
  }

  return {
    // Called whenever a load has ended.
    loaded() {
      stop()
      due = false
      timer = setTimeout(tick, interval)
    },
    // Called when the page's visibility changes.
    visibilityChanged() {
      if (visible() && due) {
        due = false
        refresh()
      }
    },
    stop,
  }
}
