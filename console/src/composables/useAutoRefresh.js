// Refreshes a page's data every 10 s while it is shown (paused in a hidden tab), so that online
// states and counts change without a reload. `loadedAt` changes at the end of every load.
import { onActivated, onBeforeUnmount, onDeactivated, watch } from 'vue'
import { useDocumentVisibility } from '@vueuse/core'
import { refresher } from '../refresher.js'

export const REFRESH_INTERVAL_MS = 10_000

export function useAutoRefresh(refresh, loadedAt) {
  const visibility = useDocumentVisibility()
  const timer = refresher(refresh, { interval: REFRESH_INTERVAL_MS, visible: () => visibility.value === 'visible' })
  watch(loadedAt, () => timer.loaded())
  watch(visibility, () => timer.visibilityChanged())
  onBeforeUnmount(timer.stop)
  // The frame kept behind the login page refreshes nothing until it is shown again.
  onDeactivated(timer.stop)
  onActivated(() => refresh())
}
