#pragma once

#include <chrono>

#include "api/http_names.h"
#include "http/router.h"

namespace tollgard::api {

// The admin listener's route table as a handler. A path under /api/ that no
// API route claims (only the console's catch-all would take it) is answered
// 404 {"error":"接口不存在"} whatever the method, not with the console's page;
// one that API routes claim under other methods only, 405 with their Allow.
// Request::route is set to the pattern of the route that took the request,
// or "unmatched".
Handler serveRoutes(http::Router router);

// Counts an answer in the process's metrics: requests by route pattern and
// status ("unmatched" when no route took the request), their durations by
// route, and, for the admin sign-in and the agent authentication, their
// results (2xx success, 401/403 failure, 429 throttled, anything else error).
void countAnswer(const Request& req, const Response& res, std::chrono::steady_clock::time_point started);

}  // namespace tollgard::api
