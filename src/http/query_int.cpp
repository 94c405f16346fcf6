/*
 * Passes the parameter's raw text to the shared decimal parser.
 */
#include "http/query_int.h"

#include "util/decimal.h"

namespace tollgard::http {

std::optional<std::int64_t> queryInt64(const Request& req, std::string_view key) {
  return util::ParseDecimal(req.Query(key));
}

}  // namespace tollgard::http
