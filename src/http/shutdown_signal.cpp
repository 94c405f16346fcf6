#include "http/shutdown_signal.h"

#include <memory>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tollgard::http {

void ShutdownSignal::Raise() {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mu_);
    if (raised_) return;
    raised_ = true;
    hooks.swap(hooks_);
  }
  for (auto& [id, hook] : hooks) hook();
}

bool ShutdownSignal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

std::optional<std::uint64_t> ShutdownSignal::Subscribe(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  if (raised_) return std::nullopt;
  std::uint64_t id = next_id_++;
  hooks_.emplace(id, std::move(hook));
  return id;
}

void ShutdownSignal::Unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu_);
  hooks_.erase(id);
}

asio::awaitable<bool> Sleep(const Request& request, std::chrono::steady_clock::duration duration) {
  co_return co_await WaitOrWake(request, duration, [](Wake) { return std::function<void()>(); }) ==
      WaitEnd::kElapsed;
}

namespace {

// A wait's timer and what it registered. Shared with its Wakes, which may
// outlive it; touched only on the coroutine's executor (the connection's
// thread), where every wake and cancel is posted and the peer watch reports.
struct Waiting {
  explicit Waiting(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool woken = false;
  bool peer_gone = false;
  std::optional<std::uint64_t> subscription;
  std::function<void()> disarm;
};

// Registers the wait with the server's shutdown, `arm` and the peer watch.
// False when the server is shutting down already.
bool beginWait(const std::shared_ptr<Waiting>& waiting, const Request& request, Arm arm) {
  auto cut = [weak = std::weak_ptr<Waiting>(waiting)](bool wake) {
    auto w = weak.lock();
    if (!w) return;
    asio::post(w->timer.get_executor(), [w, wake] {
      if (wake) w->woken = true;
      w->timer.cancel();
    });
  };
  if (request.shutdown) {
    waiting->subscription = request.shutdown->Subscribe([cut] { cut(false); });
    if (!waiting->subscription) return false;
  }
  waiting->disarm = arm([cut] { cut(true); });
  if (request.peer) {
    request.peer->Begin([weak = std::weak_ptr<Waiting>(waiting)] {
      if (auto w = weak.lock()) {
        w->peer_gone = true;
        w->timer.cancel();
      }
    });
  }
  return true;
}

WaitEnd endWait(Waiting& waiting, const Request& request, const boost::system::error_code& ec) {
  if (request.peer) request.peer->End();
  if (waiting.subscription) request.shutdown->Unsubscribe(*waiting.subscription);
  if (waiting.disarm) waiting.disarm();
  if (waiting.peer_gone || (request.shutdown && request.shutdown->Raised())) return WaitEnd::kStopped;
  if (waiting.woken) return WaitEnd::kWoken;
  return ec ? WaitEnd::kStopped : WaitEnd::kElapsed;
}

}  // namespace

// The frame keeps the least it can: thousands of long-polls wait in it.
asio::awaitable<WaitEnd> WaitOrWake(const Request& request, std::chrono::steady_clock::duration duration,
                                    Arm arm) {
  auto waiting = std::make_shared<Waiting>(co_await asio::this_coro::executor);
  waiting->timer.expires_after(duration);
  if (!beginWait(waiting, request, std::move(arm))) co_return WaitEnd::kStopped;
  auto [ec] = co_await waiting->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return endWait(*waiting, request, ec);
}

}  // namespace tollgard::http
