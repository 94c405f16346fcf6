// What the client selectors show: one page of search results, and the chosen client even when
// the last search did not find it, so that its name stays on the selector.

export const CLIENT_SEARCH_SIZE = 20

export function chosen(value) {
  return value !== undefined && value !== null && value !== ''
}

// The options to offer: the results as they came, then the chosen client if they lack it.
export function optionsWithChosen(results, chosenClient) {
  if (!chosenClient || results.some((client) => client.id === chosenClient.id)) return results
  return [...results, chosenClient]
}

// A client as an option reads: its name, or its name and client ID where names alone may not do.
export function clientLabel(client, detailed = false) {
  return detailed ? `${client.name} (${client.client_id})` : client.name
}
