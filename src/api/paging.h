#pragma once

// The paged form of the admin lists: asked for with `page` (and optionally
// `page_size` and a search text `q`), answered as {"items":[...],"total":N}.

#include <optional>

#include "api/http_names.h"
#include "http/query_int.h"
#include "service/paging.h"

namespace tollgard::api {

// The list query of a request that asks for a page; none when it names no page.
inline std::optional<service::ListQuery> PagedQuery(const Request& req) {
  if (req.Query("page").empty()) return std::nullopt;
  return service::ListQuery::Of(http::queryInt64(req, "page"), http::queryInt64(req, "page_size"),
                                req.Query("q"));
}

}  // namespace tollgard::api
