#include "http/shutdown_signal.h"

#include <memory>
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
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, duration);
  std::optional<std::uint64_t> subscription;
  if (request.shutdown) {
    // The hook may run on any thread: the cancel goes through the timer's
    // executor, where the wait itself runs.
    subscription = request.shutdown->Subscribe(
        [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
    if (!subscription) co_return false;
  }
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (subscription) request.shutdown->Unsubscribe(*subscription);
  co_return !ec && !(request.shutdown && request.shutdown->Raised());
}

}  // namespace tollgard::http
