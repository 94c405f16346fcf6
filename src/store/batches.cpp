// Group commit: writes queued from any thread run a batch at a time on the
// writer thread, one transaction and one commit per batch.
#include <algorithm>
#include <exception>
#include <utility>

#include "store/statement.h"
#include "store/store.h"

namespace tollgard::store {
namespace {

// A batch's size bound: a long queue still commits now and then.
constexpr std::size_t kMostPerBatch = 2048;

}  // namespace

std::shared_ptr<Written> Store::Queue(std::function<Result<void>()> write) {
  auto written = std::make_shared<Written>();
  {
    std::unique_lock lock(queueMu_);
    if (!closing_) {
      queue_.push_back({std::move(write), written});
      // Woken after the lock is let go, so the writer does not wake only to
      // wait for it; a writer that is not waiting costs the call nothing.
      lock.unlock();
      queued_.notify_one();
      return written;
    }
  }
  written->Settle(util::fail(ClosedError()));
  return written;
}

void Store::Flush() {
  // Batches run in queue order and settle in it: the last write queued
  // settles last.
  (void)Queue([] { return Result<void>{}; })->Wait();
}

void Store::writeBatches() {
  // Kept across batches, and swapped with the queue, so that neither grows
  // its storage anew for each batch.
  std::vector<QueuedWrite> batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(queueMu_);
      queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // stopped with nothing left
      if (queue_.size() <= kMostPerBatch) {
        batch.swap(queue_);
      } else {
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + kMostPerBatch));
        queue_.erase(queue_.begin(), queue_.begin() + kMostPerBatch);
      }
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
    {
      // Queued writes are the records of frps, agents and heartbeats. Their
      // commit is in the WAL, which outlives the process, as soon as it
      // returns; they skip a disk sync of their own, and the next admin
      // write, synced in full, carries them to the disk.
      std::lock_guard lock(mu_);
      batchRunning_ = true;
      committed = Transaction(runPlain);
      if (!committed && writeFailed) {
        std::fill(outcomes.begin(), outcomes.end(), Result<void>{});
        committed = Transaction(runEachApart);
      }
      batchRunning_ = false;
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
