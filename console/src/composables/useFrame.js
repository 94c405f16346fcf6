// Which frame (the menu, the header and the pages in them) is shown: a new number discards the
// kept one, so that nothing of a signed-out session is shown to the next login.
import { ref } from 'vue'

export const frameKey = ref(0)

export function discardFrame() {
  frameKey.value += 1
}
