/*
 * Narrows a view of the target step by step, writing `path` and `raw_query` only once every check
 * has passed.
 */
#include "http/request_target.h"

#include <optional>

#include "http/url.h"

namespace tollgard::http {

bool ParseRequestTarget(std::string_view target, std::string& path, std::string& raw_query) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.starts_with(scheme)) {
      std::size_t slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  // Cut first, so that a question mark in a fragment starts no query.
  std::size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  std::size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  if (raw_path.empty()) raw_path = "/";
  if (raw_path.front() != '/') return false;
  std::optional<std::string> decoded = PathUnescape(raw_path);
  if (!decoded) return false;
  path = std::move(*decoded);
  raw_query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  return true;
}

}  // namespace tollgard::http
