/*
 * Counts lost writes and groups them into episodes, logging the start and the end of each from a
 * thread of its own, so that callers do not wait for the log. Add opens an episode or extends the
 * open one, and Committed closes it; both queue a copy in untold_ under mu_ and wake the thread.
 * An empty EndedAt marks the open episode, and underWay_ mirrors that for a check without the
 * lock.
 */
#include "store/dropped_writes.h"

#include <utility>

#include "store/store.h"
#include "util/log.h"

namespace tollgard::store {

// The thread uses the other members as soon as it starts, so they must be declared before teller_.
DroppedWrites::DroppedWrites() : teller_([this](std::stop_token stop) { tell(stop); }) {}

DroppedWrites::~DroppedWrites() {
  teller_.request_stop();
  if (teller_.joinable()) teller_.join();
}

void DroppedWrites::Add(std::uint64_t count, const util::Error& why) {
  if (count == 0) return;
  {
    std::lock_guard lock(mu_);
    total_.fetch_add(count, std::memory_order_relaxed);
    if (last_ && last_->EndedAt.empty()) {
      // An open episode keeps its first error and gets no new note. Losses of 3 and then 5 are
      // logged as 3 at the start and 8 at the end.
      last_->Writes += count;
      return;
    }
    last_ = Episode{.Writes = count, .StartedAt = now(), .EndedAt = {}, .Error = why.message()};
    underWay_.store(true, std::memory_order_relaxed);
    untold_.push_back({.ended = false, .episode = *last_});
  }
  noted_.notify_one();
}

void DroppedWrites::Committed(std::uint64_t totalWhenTaken) {
  // The writer asks after every batch: nothing to do costs one load.
  if (!underWay_.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(mu_);
    // A changed total means writes were lost after this batch was taken: taken at 12 and now 13,
    // the episode stays open.
    if (!last_ || !last_->EndedAt.empty() || total_.load(std::memory_order_relaxed) != totalWhenTaken) return;
    last_->EndedAt = now();
    underWay_.store(false, std::memory_order_relaxed);
    untold_.push_back({.ended = true, .episode = *last_});
  }
  noted_.notify_one();
}

DroppedWrites::Summary DroppedWrites::Read() const {
  std::lock_guard lock(mu_);
  return Summary{.Total = total_.load(std::memory_order_relaxed), .Last = last_};
}

void DroppedWrites::tell(std::stop_token stop) {
  std::vector<Note> notes;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      noted_.wait(lock, stop, [&] { return !untold_.empty(); });
      notes.swap(untold_);
    }
    // Written without the lock: the log may sit on the disk that fails.
    for (const Note& note : notes) {
      const Episode& e = note.episode;
      if (note.ended) {
        util::log::Warn(
            "记录写入已恢复",
            {{"dropped", std::to_string(e.Writes)}, {"since", e.StartedAt}, {"until", e.EndedAt}});
      } else {
        util::log::Error("记录写入失败，开始丢弃（frps 的请求照常答复）",
                         {{"dropped", std::to_string(e.Writes)}, {"since", e.StartedAt}, {"err", e.Error}});
      }
    }
    notes.clear();
    // After a stop request the wait no longer blocks, so the loop goes on until untold_ is empty
    // and notes queued before the stop still reach the log.
    if (stop.stop_requested()) {
      std::lock_guard lock(mu_);
      if (untold_.empty()) return;
    }
  }
}

}  // namespace tollgard::store
