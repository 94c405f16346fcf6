// Store::Transaction's begin and end on the connection.
#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

// IMMEDIATE takes the write lock at the start, so a transaction that reads
// before it writes cannot be refused at its first write by another process.
Result<void> Store::beginTransaction() {
  if (db_ == nullptr) return util::fail(ClosedError());
  TRY(Execute(db_, depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested"));
  ++depth_;
  return {};
}

Result<void> Store::endTransaction(bool commit) {
  const bool outermost = --depth_ == 0;
  if (db_ == nullptr) return util::fail(ClosedError());  // closed by the transaction's own fn
  if (!outermost) {
    if (!commit) TRY(Execute(db_, "ROLLBACK TO nested"));
    return Execute(db_, "RELEASE nested");
  }
  if (!commit) return Execute(db_, "ROLLBACK");
  if (auto committed = Execute(db_, "COMMIT"); !committed) {
    (void)Execute(db_, "ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace tollgard::store
