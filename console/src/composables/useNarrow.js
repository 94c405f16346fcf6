// Whether the window is phone-sized: below 768 px the menu becomes a drawer and the header's
// actions a menu.
import { useMediaQuery } from '@vueuse/core'

export const isNarrow = useMediaQuery('(max-width: 767px)')
