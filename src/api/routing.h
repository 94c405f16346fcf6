#pragma once

#include <chrono>
#include <cstddef>

#include "api/http_names.h"
#include "http/router.h"

namespace tollgard::api {

// The most a sign-in or an agent authentication body may have: a name, a
// secret and a few short texts.
inline constexpr std::size_t kCredentialsBodyBytes = 4 * 1024;

// The admin listener's route table as what the listener serves. A path under
// /api/ that no API route claims (only the console's catch-all would take it)
// is answered 404 {"error":"接口不存在"} whatever the method, not with the
// console's page; one that API routes claim under other methods only, 405
// with their Allow. Request::route is set to the pattern of the route that
// took the request, or "unmatched".
//
// A body is read only once its route is known and its rule agrees: those
// answers come before any byte of it is read, and so does the route rule's
// refusal (an admin route without a session, say). A route registered without
// a rule takes no body: one over kUnusedBodyBytes is refused with 413
// {"error":"请求体过大"}.
http::Site serveRoutes(http::Router router);

// A route's body rule: a body of up to `limit` bytes, 413 {"error":"请求体过大"} beyond.
http::BodyPolicy bodyUpTo(std::size_t limit);

// Counts an answer in the process's metrics: requests by route pattern and
// status ("unmatched" when no route took the request), their durations by
// route, and, for the admin sign-in and the agent authentication, their
// results (2xx success, 401/403 failure, 429 throttled, anything else error).
void countAnswer(const Request& req, const Response& res, std::chrono::steady_clock::time_point started);

}  // namespace tollgard::api
