// Store::Transaction's begin and end on the connection.
#include <utility>

#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {

// IMMEDIATE takes the write lock at the start, so a transaction that reads
// before it writes cannot be refused at its first write by another process.
Result<void> Store::beginTransaction() {
  if (db_ == nullptr) return util::fail(ClosedError());
  if (depth_ == 0) TRY(syncCommits(!batchRunning_));
  TRY(Execute(db_, depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested"));
  if (depth_++ == 0) transactionThread_.store(std::this_thread::get_id());
  return {};
}

// The setting's statement is parsed again every time it runs, so it runs
// only when the kind of commit changes.
Result<void> Store::syncCommits(bool full) {
  if (fullSync_ != full) {
    TRY(Execute(db_, full ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL"));
    fullSync_ = full;
  }
  return {};
}

Result<void> Store::endTransaction(bool commit) {
  const bool outermost = --depth_ == 0;
  if (outermost) transactionThread_.store(std::thread::id());
  if (db_ == nullptr) return util::fail(ClosedError());  // closed by the transaction's own fn
  if (!outermost) {
    if (!commit) TRY(Execute(db_, "ROLLBACK TO nested"));
    return Execute(db_, "RELEASE nested");
  }
  std::vector<std::int64_t> raised = std::exchange(raisedInTransaction_, {});
  // Also after a rollback: forgetting too much only costs a read.
  struct ForgetAccessAtEnd {
    Store& st;
    ~ForgetAccessAtEnd() {
      if (std::exchange(st.accessChangedInTransaction_, false)) st.access_.Clear();
      if (std::exchange(st.rulesChangedInTransaction_, false)) st.rulesGeneration_.fetch_add(1);
    }
  } forget{*this};
  if (!commit) return Execute(db_, "ROLLBACK");
  if (auto committed = Execute(db_, "COMMIT"); !committed) {
    (void)Execute(db_, "ROLLBACK");
    return committed;
  }
  // Forgotten before the raises are told: a woken agent reads the new version.
  if (std::exchange(accessChangedInTransaction_, false)) access_.Clear();
  if (std::exchange(rulesChangedInTransaction_, false)) rulesGeneration_.fetch_add(1);
  if (versionListener_) {
    for (std::int64_t id : raised) versionListener_(id);
  }
  return {};
}

void Store::SetVersionListener(std::function<void(std::int64_t)> listener) {
  std::lock_guard lock(mu_);
  versionListener_ = std::move(listener);
}

void Store::accessChanged(bool clientOrRule) {
  if (depth_ > 0) {
    accessChangedInTransaction_ = true;
    rulesChangedInTransaction_ = rulesChangedInTransaction_ || clientOrRule;
  } else {
    access_.Clear();
    if (clientOrRule) rulesGeneration_.fetch_add(1);
  }
}

void Store::versionRaised(std::int64_t id) {
  accessChanged(false);  // the kept standing of the client holds its version
  if (depth_ > 0) {
    raisedInTransaction_.push_back(id);
  } else if (versionListener_) {
    versionListener_(id);
  }
}

}  // namespace tollgard::store
