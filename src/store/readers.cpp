// The read-only connections beside the one that writes.
#include <sqlite3.h>

#include "store/gathered_log.h"
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

// Opens a set of read-only connections, lends each to one caller at a time and closes them.
// Store::WithReader borrows one through holdReader and keeps its mutex while the callback runs;
// closeReaders takes the same mutex, so no connection closes during a read. They are opened with
// SQLITE_OPEN_NOMUTEX, so that lock is what keeps two threads off one connection.
void Store::openReaders(const std::string& uri, int count) {
  for (int i = 0; i < count; ++i) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(uri.c_str(), &db, flags, GatheredLogVfs()) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA busy_timeout = 5000;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Reads then share the writing connection, as they always can.
      sqlite3_close(db);
      closeReaders();
      return;
    }
    auto reader = std::make_unique<Reader>();
    reader->db = db;
    readers_.push_back(std::move(reader));
  }
}

void Store::closeReaders() {
  for (auto& reader : readers_) {
    std::lock_guard lock(reader->mu);
    if (reader->db == nullptr) continue;
    Statement::ForgetAll(reader->db);
    sqlite3_close(reader->db);
    reader->db = nullptr;
  }
}

Store::HeldReader Store::holdReader() {
  // The list must not be empty, which WithReader checks first. With 4 readers and start 6 the
  // tries go 2, 3, 0, 1; if all are busy, it waits for 2.
  const unsigned start = nextReader_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Reader& candidate = *readers_[(start + i) % readers_.size()];
    std::unique_lock lock(candidate.mu, std::try_to_lock);
    if (lock.owns_lock()) return {candidate, std::move(lock)};
  }
  Reader& next = *readers_[start % readers_.size()];
  return {next, std::unique_lock(next.mu)};
}

}  // namespace tollgard::store
