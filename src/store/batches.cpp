// Group commit: writes queued from any thread run a batch at a time on the
// writer thread, one transaction and one commit per batch.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {
namespace {

// A batch's size bound: a long queue still commits now and then.
constexpr std::size_t kMostPerBatch = 2048;

}  // namespace

std::shared_ptr<Written> Store::Queue(std::function<Result<void>()> write) {
  return enqueue(std::move(write), true);
}

std::shared_ptr<Written> Store::enqueue(std::function<Result<void>()> write, bool bounded) {
  auto written = std::make_shared<Written>();
  bool full = false;
  {
    std::unique_lock lock(queueMu_);
    if (!closing_ && bounded && queue_.size() >= kMostQueuedWrites) {
      full = true;
    } else if (!closing_) {
      queue_.push_back({std::move(write), written});
      // Woken after the lock is let go, so the writer does not wake only to
      // wait for it; a writer that is not waiting costs the call nothing.
      lock.unlock();
      queued_.notify_one();
      return written;
    }
  }
  if (!full) {
    // A closed store is the end of the process, not a lost write.
    written->Settle(util::fail(ClosedError()));
    return written;
  }
  util::Error refused("写入队列已满（" + std::to_string(kMostQueuedWrites) + " 条待写）");
  dropped_.Add(1, refused);
  written->Settle(util::fail(std::move(refused)));
  return written;
}

void Store::Flush() {
  // Batches run in queue order and settle in it: the last write queued
  // settles last. Past the bound too, or it would not be the last.
  (void)enqueue([] { return Result<void>{}; }, false)->Wait();
}

std::size_t Store::QueuedWrites() const {
  std::lock_guard lock(queueMu_);
  return queue_.size();
}

void Store::writeBatches() {
  // Kept across batches, and swapped with the queue, so that neither grows
  // its storage anew for each batch.
  std::vector<QueuedWrite> batch;
  for (;;) {
    batch.clear();
    std::uint64_t droppedWhenTaken = 0;
    {
      std::unique_lock lock(queueMu_);
      queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // stopped with nothing left
      const auto taken = queue_.begin() + static_cast<std::ptrdiff_t>(std::min(queue_.size(), kMostPerBatch));
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(taken));
      queue_.erase(queue_.begin(), taken);
      droppedWhenTaken = dropped_.Total();
    }
    std::vector<Result<void>> outcomes(batch.size());
    auto runOne = [&](std::size_t i) {
      try {
        outcomes[i] = batch[i].write();
      } catch (const std::exception& e) {
        outcomes[i] = util::fail(e.what());
      }
      return outcomes[i].has_value();
    };
    // Every write straight into the batch's transaction: a savepoint per
    // write would copy each page it touches first. Should one fail, the
    // whole batch is undone and runs again with a savepoint per write, so a
    // failing write still takes back only its own changes.
    bool writeFailed = false;
    auto runPlain = [&]() -> Result<void> {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!runOne(i)) {
          writeFailed = true;
          return util::fail("a queued write failed");
        }
      }
      return {};
    };
    auto runEachApart = [&]() -> Result<void> {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        Result<void> apart = Transaction([&] { return runOne(i) ? Result<void>{} : outcomes[i]; });
        if (!apart && outcomes[i]) outcomes[i] = std::move(apart);
      }
      return {};
    };
    Result<void> committed;
    bool wrote = false;  // pages reached the log: a commit that proves the disk takes writes
    {
      // Queued writes are the records of frps, agents and heartbeats. Their
      // commit is in the WAL, which outlives the process, as soon as it
      // returns; they skip a disk sync of their own, and the next admin
      // write, synced in full, carries them to the disk.
      std::lock_guard lock(mu_);
      const std::uint64_t loggedBefore = commitsLogged_;
      batchRunning_ = true;
      committed = Transaction(runPlain);
      if (!committed && writeFailed) {
        std::fill(outcomes.begin(), outcomes.end(), Result<void>{});
        committed = Transaction(runEachApart);
      }
      batchRunning_ = false;
      wrote = committed && commitsLogged_ != loggedBefore;
    }
    // Nobody may be waiting for these writes (frps's decisions answer
    // without them): what is lost is counted, whoever waits.
    std::uint64_t lost = 0;
    const util::Error* why = committed ? nullptr : &committed.error();
    for (const Result<void>& outcome : outcomes) {
      if (committed && !outcome) {
        ++lost;
        if (why == nullptr) why = &outcome.error();
      }
    }
    if (!committed) lost = batch.size();
    if (lost > 0) {
      dropped_.Add(lost, *why);
    } else if (wrote) {
      // A batch that found every row as it would write it wrote nothing to
      // the disk: it proves nothing.
      dropped_.Committed(droppedWhenTaken);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i].written->Settle(committed ? std::move(outcomes[i]) : committed);
    }
  }
}

void Store::stopWriter() {
  {
    std::lock_guard lock(queueMu_);
    closing_ = true;
  }
  queued_.notify_one();
  if (writer_.joinable()) writer_.join();
}

}  // namespace tollgard::store
