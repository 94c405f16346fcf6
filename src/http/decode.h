#pragma once

#include <map>
#include <string>

#include "http/http.h"
#include "util/error.h"
#include "util/json_reader.h"

namespace tollgard::http {

// Reads the request body into `target` strictly: the first JSON value, which
// must end within the first 2 MiB; members the record does not describe, values
// of the wrong JSON type, malformed JSON and an empty body are errors; absent
// members keep their values. The error's text is a short description that
// handlers may append to their message, e.g. json: unknown field "x".
util::Result<void> decodeJSON(const Request& req, util::JsonRecord& target);
// The same for a body that is one object of strings (the frps settings input).
util::Result<void> decodeJSON(const Request& req, std::map<std::string, std::string>& target);

// The description of a body whose first JSON value does not end within the limit.
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

}  // namespace tollgard::http
