import { describe, expect, it } from 'vitest'
import { CLIENT_SEARCH_SIZE, chosen, clientLabel, optionsWithChosen } from '../src/clientChoice.js'

const nas = { id: 1, name: '办公室 NAS', client_id: 'c_nas' }
const pi = { id: 2, name: 'pi', client_id: 'c_pi' }
const box = { id: 3, name: 'box', client_id: 'c_box' }

describe('client choice', () => {
  it('searches a page of 20', () => {
    expect(CLIENT_SEARCH_SIZE).toBe(20)
  })

  it.each([
    [undefined, false],
    [null, false],
    ['', false],
    [0, true],
    [7, true],
  ])('%j is a choice: %s', (value, expected) => {
    expect(chosen(value)).toBe(expected)
  })

  it('offers the results as they came when they hold the chosen client or none is chosen', () => {
    const results = [pi, nas]
    expect(optionsWithChosen(results, nas)).toBe(results)
    expect(optionsWithChosen(results, null)).toBe(results)
  })

  it('adds the chosen client after results that lack it', () => {
    expect(optionsWithChosen([pi, box], nas)).toEqual([pi, box, nas])
    expect(optionsWithChosen([], nas)).toEqual([nas])
  })

  it('names a client, with its client ID when asked', () => {
    expect(clientLabel(nas)).toBe('办公室 NAS')
    expect(clientLabel(nas, true)).toBe('办公室 NAS (c_nas)')
  })
})
