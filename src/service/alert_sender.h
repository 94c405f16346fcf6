#pragma once

// Sends alerts to the webhooks that chose their event, on a thread of its
// own: raising one never waits for a receiver, the database or a lock held
// by either. A delivery that fails is tried again after a growing pause, up to
// a cap; every attempt's outcome is stored with its webhook for the console.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "service/alert_events.h"
#include "store/store.h"
#include "util/error.h"
#include "util/json_post.h"

namespace tollgard::service {

struct AlertTimings {
  // One POST in all: a receiver that hangs costs no more.
  std::chrono::milliseconds timeout{5000};
  // The pause after a first failure; it doubles with each further one up to
  // longestPause.
  std::chrono::milliseconds firstPause{5000};
  std::chrono::milliseconds longestPause{std::chrono::minutes(5)};
  // Attempts of one delivery, the first included.
  int attempts = 5;
};

class AlertSender {
 public:
  using Poster = std::function<util::Result<util::PostAnswer>(const std::string& url, const std::string& body,
                                                              std::chrono::milliseconds timeout)>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // Alerts raised and not yet looked at by the thread, and deliveries waiting
  // for their attempt: past either bound the newest are dropped (and logged).
  static constexpr std::size_t kMostRaised = 256;
  static constexpr std::size_t kMostWaiting = 1024;

  // Starts the thread; it reads the webhooks from `st` when they changed.
  explicit AlertSender(store::Store& st);
  // Stop().
  ~AlertSender();
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

  // Queues `alert` for every enabled webhook that chose its event. Never
  // blocks beyond a short lock of the queue; callable on the paths that
  // answer frps.
  void Raise(AlertKind kind, std::string text, std::vector<std::pair<std::string, std::string>> details = {});
  // The webhooks were created, changed or deleted: read them again before
  // the next delivery (a delivery of a deleted or disabled one is dropped).
  void WebhooksChanged();
  // Sends `hook` a test message now, once, on the calling thread (blocks up to
  // Timings.timeout), and stores the outcome as its last attempt. The error
  // says why it was not delivered.
  util::Result<void> SendTest(const store::Webhook& hook);
  // Waits until nothing is queued or waiting for a retry and no attempt runs;
  // false when `limit` passes first.
  bool WaitIdle(std::chrono::milliseconds limit);
  // Ends the thread after the attempt under way; what waits is dropped.
  void Stop();

  // Set before the first Raise (tests shorten them and watch the posts).
  AlertTimings Timings;
  Poster Post = util::PostJson;
  WallClock Now = std::chrono::system_clock::now;

 private:
  using Steady = std::chrono::steady_clock;
  struct Delivery {
    std::int64_t Webhook = 0;
    int Attempt = 1;
    Alert Message;
  };

  void run(std::stop_token stop);
  // Expands the raised alerts into deliveries, under the lock.
  void fanOut(const std::vector<store::Webhook>& hooks);
  // One attempt: its error, none when delivered.
  std::optional<std::string> attempt(const store::Webhook& hook, const Alert& alert);
  std::chrono::milliseconds pauseAfter(int attempt) const;

  store::Store& st_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Alert> raised_;
  std::multimap<Steady::time_point, Delivery> waiting_;
  bool hooksChanged_ = true;
  bool busy_ = false;
  std::uint64_t dropped_ = 0;
  std::jthread thread_;  // last: started when the rest is ready
};

}  // namespace tollgard::service
