#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

namespace tollgard::http {

namespace asio = boost::asio;

// Resumptions handed to one event loop from another thread. The store's
// writer settles a whole batch of waiting requests at once; gathered here,
// they cost the loop one posted job, and so one take of its queue's lock and
// at most one wake-up, instead of one of each per request. Thread-safe.
class ResumeInbox : public asio::execution_context::service {
 public:
  using key_type = ResumeInbox;
  static inline asio::execution_context::id id;

  explicit ResumeInbox(asio::execution_context& context);

  // The inbox of the event loop `executor` runs on. The lookup takes the
  // loop's service registry lock: do it on the loop's own thread, ahead of
  // the Add from the other one.
  static ResumeInbox& Of(const asio::any_io_executor& executor);

  // Runs `resume` on the loop `executor` runs on (this inbox's), after the
  // resumptions added before it.
  void Add(const asio::any_io_executor& executor, std::function<void()> resume);

 private:
  void shutdown() override;
  void drain(const asio::any_io_executor& executor);

  std::mutex mu_;
  std::vector<std::function<void()>> ready_;
  bool drainPosted_ = false;
  // Touched by the loop's thread alone; swapped with ready_, so neither
  // vector grows its storage anew for each drain.
  std::vector<std::function<void()>> draining_;
};

}  // namespace tollgard::http
