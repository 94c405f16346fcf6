#pragma once

// Lets a handler wait for a queued write's commit without holding its thread.

#include <memory>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/http_names.h"
#include "http/resume_inbox.h"
#include "store/written.h"

namespace tollgard::api {

// Resumes once `written` has settled (at once when it is null); the caller
// resumes on its own executor. The write's own failure is not the caller's:
// it gets the outcome to look at if it cares.
inline asio::awaitable<util::Result<void>> AwaitWritten(std::shared_ptr<store::Written> written) {
  if (!written) co_return util::Result<void>{};
  auto settled = std::make_shared<util::Result<void>>();
  // Named before the co_await: g++ 12 mishandles a capturing lambda written
  // inside a co_await expression.
  auto initiate = [written, settled](auto handler) {
    auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
    // Found here, on the caller's loop, not by the writer that settles.
    http::ResumeInbox& inbox = http::ResumeInbox::Of(caller.get_executor());
    auto pending = std::make_shared<decltype(handler)>(std::move(handler));
    written->Then(
        [pending, settled, &inbox, caller = std::move(caller)](const util::Result<void>& outcome) mutable {
          *settled = outcome;
          inbox.Add(caller.get_executor(), [pending] { (*pending)(); });
        });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate, asio::use_awaitable);
  co_return *settled;
}

}  // namespace tollgard::api
