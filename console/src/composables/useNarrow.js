// Whether the window is phone-sized: below 768 px the menu becomes a drawer, the header's actions
// a menu, and lists show cards instead of tables.
import { useMediaQuery } from '@vueuse/core'

export const isNarrow = useMediaQuery('(max-width: 767px)')
