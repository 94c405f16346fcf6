#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "http/http.h"

namespace tollgard::http {

// Tells waiting handlers that their server is shutting down, so that a long
// wait (the agent long-poll) ends at once instead of holding up the shutdown.
// Safe from any thread.
class ShutdownSignal {
 public:
  // Runs every registered hook once, on the calling thread; later
  // registrations are refused.
  void Raise();
  bool Raised() const;

  // Registers `hook` to run at Raise. Nothing (and no registration) when the
  // signal was already raised.
  std::optional<std::uint64_t> Subscribe(std::function<void()> hook);
  void Unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  bool raised_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> hooks_;
};

// Waits `duration` on a timer of the calling coroutine's executor. True when the
// whole time passed; false as soon as the request's server starts shutting
// down, or when the wait is cancelled (the peer went away, the server closed).
asio::awaitable<bool> Sleep(const Request& request, std::chrono::steady_clock::duration duration);

// How a WaitOrWake ended.
enum class WaitEnd {
  kElapsed,  // the whole time passed
  kWoken,    // the wake was called
  kStopped,  // the server is shutting down, the peer went away, or the wait was cancelled
};

// Cuts a WaitOrWake short; callable from any thread, any number of times.
using Wake = std::function<void()>;
// Hands a wait's Wake on, and returns what takes it back (or nothing).
using Arm = std::function<std::function<void()>(Wake)>;

// Like Sleep, but `arm` is first handed the wait's Wake, which it may give to
// whatever will call it; a wake that comes after `arm` and before the wait
// begins still ends the wait at once. What `arm` returns runs once the wait is
// over; the Wake outlives the wait harmlessly.
asio::awaitable<WaitEnd> WaitOrWake(const Request& request, std::chrono::steady_clock::duration duration,
                                    Arm arm);

}  // namespace tollgard::http
