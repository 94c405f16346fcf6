#pragma once

// The queued writes (Store::Queue) that never reached the database: their
// batch failed (a full disk, an I/O error) or they found the queue full (a
// disk so slow that the writer fell that far behind). Nobody waits for those
// writes, so they are counted here for the metrics and the overview, and the
// process log tells each episode of them twice: when it begins and when it ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"

namespace tollgard::store {

class DroppedWrites {
 public:
  // From the first write dropped to the next batch that writes rows and
  // commits whole with nothing dropped meanwhile.
  struct Episode {
    std::uint64_t Writes = 0;  // dropped in it so far
    std::string StartedAt;     // stored form (RFC 3339, UTC)
    std::string EndedAt;       // empty while it lasts
    std::string Error;         // why its first write was dropped
  };
  struct Summary {
    std::uint64_t Total = 0;      // since the store opened
    std::optional<Episode> Last;  // the episode under way, else the last one
  };

  // Starts the thread that writes the log lines, so that a log file on the
  // same stalled disk holds up nobody who drops or counts.
  DroppedWrites();
  // Logs what is still untold, then ends that thread.
  ~DroppedWrites();
  DroppedWrites(const DroppedWrites&) = delete;
  DroppedWrites& operator=(const DroppedWrites&) = delete;

  // `count` writes are lost for `why`. Quick and free of I/O: callable on
  // the paths that answer frps.
  void Add(std::uint64_t count, const util::Error& why);
  // Writes dropped since the store opened.
  std::uint64_t Total() const { return total_.load(std::memory_order_relaxed); }
  // A batch that wrote rows committed whole; `totalWhenTaken` is Total() as
  // it was when the batch was taken from the queue. The episode under way
  // ends unless writes were dropped since.
  void Committed(std::uint64_t totalWhenTaken);
  Summary Read() const;

 private:
  // A log line still to write: an episode begun, or ended.
  struct Note {
    bool ended = false;
    Episode episode;
  };
  void tell(std::stop_token stop);

  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> underWay_{false};  // read by the writer after each batch without the lock
  mutable std::mutex mu_;
  std::optional<Episode> last_;
  std::vector<Note> untold_;
  std::condition_variable_any noted_;
  std::jthread teller_;
};

}  // namespace tollgard::store
