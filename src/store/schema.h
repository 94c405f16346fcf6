#pragma once

#include <span>

namespace tollgard::store {

// The schema's history, oldest first. Element k is the SQL script that brings a
// database from version k to version k + 1 (its PRAGMA user_version), so the
// list's length is the version this program writes. A published step is never
// edited; a change of schema is a new step at the end. A script holds no
// transaction statements: it runs inside its step's transaction.
std::span<const char* const> SchemaMigrations();

}  // namespace tollgard::store
