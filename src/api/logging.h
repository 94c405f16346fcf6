#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "api/http_names.h"
#include "util/log.h"

namespace tollgard::api {

// Where request records go: the process log unless a test listens.
using LogSink =
    std::function<void(util::log::Level, std::string_view, std::initializer_list<util::log::Attr>)>;

// After each request whose path starts with "/api/" or is "/plugin" has been
// answered, writes the debug record "http" with `method`, `path` (without
// query), `ip` (clientIP) and `cost` (the time taken, e.g. "1.5ms"); the
// first three cut by util::LoggedText. Console files and /healthz are not
// recorded.
http::AnswerObserver answerLog(LogSink sink = util::log::Write);

}  // namespace tollgard::api
