#include "http/resume_inbox.h"

#include <iterator>
#include <utility>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

namespace tollgard::http {

ResumeInbox::ResumeInbox(asio::execution_context& context) : asio::execution_context::service(context) {}

ResumeInbox& ResumeInbox::Of(const asio::any_io_executor& executor) {
  return asio::use_service<ResumeInbox>(asio::query(executor, asio::execution::context));
}

void ResumeInbox::Add(const asio::any_io_executor& executor, std::function<void()> resume) {
  {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(resume));
    if (std::exchange(drainPosted_, true)) return;
  }
  asio::post(executor, [this, executor] { drain(executor); });
}

void ResumeInbox::drain(const asio::any_io_executor& executor) {
  {
    std::lock_guard lock(mu_);
    draining_.swap(ready_);
    drainPosted_ = false;
  }
  std::size_t next = 0;
  try {
    while (next < draining_.size()) draining_[next++]();
  } catch (...) {
    // The failure leaves the loop as a posted job's would; the resumptions
    // after it still run, in a drain of their own.
    std::vector<std::function<void()>> rest(std::make_move_iterator(draining_.begin() + next),
                                            std::make_move_iterator(draining_.end()));
    draining_.clear();
    for (auto& resume : rest) Add(executor, std::move(resume));
    throw;
  }
  draining_.clear();
}

// The loop is shutting down: resumptions never run, and what they hold (the
// waiting coroutines) goes with the loop's other queued work.
void ResumeInbox::shutdown() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(ready_);
  }
}

}  // namespace tollgard::http
