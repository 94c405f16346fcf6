// WAL checkpoints on a thread and connection of their own: copying the log
// back into the database file, and the disk syncs that go with it, would
// otherwise fall on whichever commit crosses the log's size limit, and so on
// the writer that every queued write waits for.
#include <sqlite3.h>

#include "store/gathered_log.h"
#include "store/store.h"

namespace tollgard::store {
namespace {

// SQLite's own limit for its automatic checkpoints (4 MiB at 4 KiB pages).
constexpr int kCheckpointPages = 1000;
// A log can only start over once a checkpoint has copied all of it, which one
// beside a busy writer may never do; past this length the writer checkpoints
// itself, as it would by default.
constexpr int kWriterCheckpointPages = 4 * kCheckpointPages;

}  // namespace

void Store::checkpoint(sqlite3* db, const char* name) {
  // Two checkpoints at once fail the second, and the log would grow on.
  std::lock_guard checkpointing(checkpointing_);
  int logged = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) == SQLITE_OK) {
    // Copied as far as the log reached when the pass began; the writer may
    // have added frames since, so the log does not start over yet.
    checkpointed_ = copied;
  }
}

int Store::walCommitted(void* self, sqlite3* db, const char* name, int pages) {
  auto* st = static_cast<Store*>(self);
  ++st->commitsLogged_;
  if (st->checkpointDb_ == nullptr) {
    // No checkpointer: what SQLite's automatic checkpoints would do.
    if (pages >= kCheckpointPages) st->checkpoint(db, name);
    return SQLITE_OK;
  }
  // A log shorter than what was copied back has started over.
  const int copied = st->checkpointed_;
  const int uncopied = pages < copied ? pages : pages - copied;
  if (pages >= kWriterCheckpointPages) {
    st->checkpoint(db, name);
  } else if (uncopied >= kCheckpointPages) {
    // A checkpoint per commit would copy the same busy pages back, and sync
    // the files, over and over.
    {
      std::lock_guard lock(st->checkpointMu_);
      st->checkpointWanted_ = true;
    }
    st->checkpointDue_.notify_one();
  }
  return SQLITE_OK;
}

void Store::startCheckpoints(const std::string& uri) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // A connection finds the database in WAL mode, and opens the log, with its
  // first read; until then a checkpoint through it copies nothing.
  // Replaces the automatic checkpoints of the writing connection, and counts
  // the commits that reach the log.
  sqlite3_wal_hook(db_, &Store::walCommitted, this);
  if (sqlite3_open_v2(uri.c_str(), &checkpointDb_, flags, GatheredLogVfs()) != SQLITE_OK ||
      sqlite3_exec(checkpointDb_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    // The writing connection keeps checkpointing on its own, as it does by default.
    sqlite3_close(checkpointDb_);
    checkpointDb_ = nullptr;
    return;
  }
  checkpointer_ = std::jthread([this](std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock lock(checkpointMu_);
        checkpointDue_.wait(lock, stop, [&] { return checkpointWanted_; });
        if (stop.stop_requested()) return;
        checkpointWanted_ = false;
      }
      checkpoint(checkpointDb_, nullptr);
    }
  });
}

void Store::stopCheckpoints() {
  if (checkpointer_.joinable()) {
    checkpointer_.request_stop();
    checkpointer_.join();
  }
  if (checkpointDb_ != nullptr) {
    std::lock_guard lock(mu_);
    if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kCheckpointPages);
    sqlite3_close(checkpointDb_);
    checkpointDb_ = nullptr;
  }
}

}  // namespace tollgard::store
