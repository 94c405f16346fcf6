// What an open dialog holds, kept in this tab's sessionStorage while the dialog is open: after a
// reload (a session that expired and a login in a new page, a tab the browser restored) the page
// opens the dialog again with what was typed. Only dialogs without secrets or passwords keep a
// draft. Closing the dialog forgets it; a logout forgets every draft.
import { isRef, watch } from 'vue'

const PREFIX = 'tollgard-draft:'

function sessionStore() {
  return typeof window === 'undefined' ? null : window.sessionStorage
}

function readDraft(store, key) {
  const text = store.getItem(key)
  if (text === null) return null
  try {
    const draft = JSON.parse(text)
    return draft && typeof draft === 'object' ? draft : null
  } catch {
    // Not a draft of this console: nothing to bring back.
    return null
  }
}

// `open` is the dialog's visibility; `parts` names what it holds, each a ref or a reactive
// object of plain values. A stored draft is put back into them and opens the dialog at once.
// Returns whether a draft was brought back.
export function useDraft(name, open, parts, { storage = sessionStore() } = {}) {
  if (!storage) return false
  const key = PREFIX + name

  const draft = readDraft(storage, key)
  const restored = Boolean(draft)
  if (draft) {
    for (const [part, target] of Object.entries(parts)) {
      if (!(part in draft)) continue
      if (isRef(target)) target.value = draft[part]
      else Object.assign(target, draft[part])
    }
    open.value = true
  }

  function snapshot() {
    const copy = {}
    for (const [part, target] of Object.entries(parts)) copy[part] = isRef(target) ? target.value : { ...target }
    return JSON.stringify(copy)
  }

  watch(
    () => (open.value ? snapshot() : null),
    (text) => {
      if (text === null) storage.removeItem(key)
      else storage.setItem(key, text)
    },
    { immediate: true },
  )
  return restored
}

// Forgets the drafts of every dialog, as a logout does.
export function forgetDrafts(storage = sessionStore()) {
  if (!storage) return
  const keys = []
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i)
    if (key && key.startsWith(PREFIX)) keys.push(key)
  }
  for (const key of keys) storage.removeItem(key)
}
