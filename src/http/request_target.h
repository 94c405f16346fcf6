#pragma once

#include <string>
#include <string_view>

namespace tollgard::http {

// Splits a request target (origin form "/a/b?x=1", or absolute form
// "http://host/a/b?x=1") into its percent-decoded path and its raw query.
// False for any other form or a malformed escape in the path.
bool ParseRequestTarget(std::string_view target, std::string& path, std::string& raw_query);

}  // namespace tollgard::http
