// Light or dark: follows the system setting until the admin picks one in the header; the pick is
// remembered in this browser. The class `dark` on <html> switches Element Plus's colours.
import { useDark, useToggle } from '@vueuse/core'

export const isDark = useDark({ storageKey: 'tollgard-color-scheme' })
export const toggleDark = useToggle(isDark)
