// The messages a form shows: one under each field that fails, and the one no field owns (a long
// frps refusal, a lost connection) in an alert that stays until dismissed or the next try.
import { reactive, ref, watch } from 'vue'
import { fieldOfMessage } from '../validation.js'

export function useFieldErrors(form) {
  const errors = reactive({})
  const general = ref('')

  function clear() {
    for (const key of Object.keys(errors)) delete errors[key]
    general.value = ''
  }

  // Shows the browser's own findings; true when there are any, so nothing is sent.
  function check(found) {
    clear()
    Object.assign(errors, found)
    return Object.keys(found).length > 0
  }

  // Shows a refusal of the server under the field it is about (the answer's `field`, else the
  // one its words name), or in the alert.
  function refuse(error) {
    clear()
    // A lost session is the login page's to say.
    if (error.status === 401) return
    const field = error.field || fieldOfMessage(error.message)
    if (field && field in form) errors[field] = error.message
    else general.value = error.message
  }

  // A field edited since loses its message.
  watch(
    () => ({ ...form }),
    (now, before) => {
      for (const key of Object.keys(errors)) if (now[key] !== before[key]) delete errors[key]
    },
  )

  return { errors, general, clear, check, refuse }
}
