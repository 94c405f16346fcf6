#pragma once

namespace tollgard::store {

// The whole schema, applied on every open. Every statement is IF NOT EXISTS, so an
// existing database keeps its tables and rows.
extern const char* const kSchema;

}  // namespace tollgard::store
