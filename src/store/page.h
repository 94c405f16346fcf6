#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tollgard::store {

// One page of a list and how many rows match over all pages.
template <typename T>
struct Page {
  std::vector<T> rows;
  std::int64_t total = 0;
};

// Which page of a list: at most `limit` rows from `offset` on, of those that
// contain `text` (empty: every row).
struct PageRequest {
  std::string text;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};

}  // namespace tollgard::store
