import { describe, expect, it } from 'vitest'
import { nextTick, reactive, ref } from 'vue'
import { forgetDrafts, useDraft } from '../src/composables/useDraft.js'

// The part of sessionStorage that drafts use, in memory.
function memoryStorage(entries = {}) {
  const items = new Map(Object.entries(entries))
  return {
    items,
    get length() {
      return items.size
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
  }
}

describe('useDraft', () => {
  it('keeps nothing while the dialog is closed', async () => {
    const storage = memoryStorage()
    const open = ref(false)
    const form = reactive({ name: '' })
    expect(useDraft('client-create', open, { form }, { storage })).toBe(false)
    form.name = 'typed'
    await nextTick()
    expect(storage.length).toBe(0)
  })

  it('keeps what an open dialog holds, as it is typed, and forgets it when the dialog closes', async () => {
    const storage = memoryStorage()
    const open = ref(false)
    const form = reactive({ name: '', remark: '' })
    const id = ref(null)
    useDraft('client-permissions', open, { form, id }, { storage })
    open.value = true
    id.value = 7
    form.name = '办公室 NAS'
    await nextTick()
    expect(JSON.parse(storage.getItem('tollgard-draft:client-permissions'))).toEqual({
      form: { name: '办公室 NAS', remark: '' },
      id: 7,
    })
    form.remark = 'rack b'
    await nextTick()
    expect(JSON.parse(storage.getItem('tollgard-draft:client-permissions')).form.remark).toBe('rack b')
    open.value = false
    await nextTick()
    expect(storage.getItem('tollgard-draft:client-permissions')).toBeNull()
  })

  it('brings a stored draft back and opens the dialog', async () => {
    const storage = memoryStorage({
      'tollgard-draft:proxy-editor': JSON.stringify({ form: { name: 'web', local_port: 8080 }, id: 3, client: { id: 2, name: 'NAS' } }),
    })
    const open = ref(false)
    const form = reactive({ name: '', local_port: 80, type: 'tcp' })
    const id = ref(null)
    const client = ref(null)
    expect(useDraft('proxy-editor', open, { form, id, client }, { storage })).toBe(true)
    expect(open.value).toBe(true)
    expect(form).toEqual({ name: 'web', local_port: 8080, type: 'tcp' })
    expect(id.value).toBe(3)
    expect(client.value).toEqual({ id: 2, name: 'NAS' })
    await nextTick()
    // Still open, so still kept.
    expect(JSON.parse(storage.getItem('tollgard-draft:proxy-editor')).form).toEqual({ name: 'web', local_port: 8080, type: 'tcp' })
  })

  it('ignores a stored value that is no draft', () => {
    const storage = memoryStorage({ 'tollgard-draft:client-create': '{not json' })
    const open = ref(false)
    const form = reactive({ name: '' })
    expect(useDraft('client-create', open, { form }, { storage })).toBe(false)
    expect(open.value).toBe(false)
    expect(form.name).toBe('')
  })

  it('keeps each dialog apart', async () => {
    const storage = memoryStorage()
    const createOpen = ref(true)
    const permOpen = ref(false)
    useDraft('client-create', createOpen, { form: reactive({ name: 'a' }) }, { storage })
    useDraft('client-permissions', permOpen, { form: reactive({ name: 'b' }) }, { storage })
    await nextTick()
    expect([...storage.items.keys()]).toEqual(['tollgard-draft:client-create'])
  })
})

describe('forgetDrafts', () => {
  it('forgets every draft and nothing else', () => {
    const storage = memoryStorage({
      'tollgard-draft:client-create': '{}',
      'tollgard-draft:proxy-editor': '{}',
      'other-key': 'kept',
    })
    forgetDrafts(storage)
    expect([...storage.items.entries()]).toEqual([['other-key', 'kept']])
  })
})
