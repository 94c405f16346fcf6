/*
 * Runs handler coroutines on an io_context with threads of its own, which the work guard keeps
 * waiting while no handler is there.
 */
#include "http/handler_lane.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tollgard::http {

HandlerLane::HandlerLane(std::size_t threads) : work_(asio::make_work_guard(context_)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

HandlerLane::~HandlerLane() {
  Join();
}

asio::awaitable<Response> HandlerLane::Run(asio::awaitable<Response> handler) {
  co_return co_await asio::co_spawn(context_, std::move(handler), asio::use_awaitable);
}

void HandlerLane::Join() {
  // Without this, run() would not return and the joins below would hang.
  work_.reset();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace tollgard::http
