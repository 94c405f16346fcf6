#pragma once

// How the admin's page, page size and search text become a store page.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "store/page.h"
#include "util/text.h"

namespace tollgard::service {

// The row offset of a page; a page too far out for 64 bits lies past every row anyway.
inline std::int64_t PageOffset(std::int64_t page, std::int64_t pageSize) {
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / pageSize)
    return std::numeric_limits<std::int64_t>::max();
  return (page - 1) * pageSize;
}

// What the admin asked of a paged list.
struct ListQuery {
  std::int64_t Page = 1;       // from 1; anything less reads as 1
  std::int64_t PageSize = 50;  // 1-500; less reads as 50, more as 500
  std::string Text;            // trimmed; empty: every row

  static constexpr std::int64_t kDefaultPageSize = 50;
  static constexpr std::int64_t kMaxPageSize = 500;

  static ListQuery Of(std::optional<std::int64_t> page, std::optional<std::int64_t> pageSize,
                      std::string_view text) {
    ListQuery q;
    q.Page = std::max<std::int64_t>(page.value_or(1), 1);
    q.PageSize = pageSize.value_or(kDefaultPageSize);
    if (q.PageSize < 1) q.PageSize = kDefaultPageSize;
    if (q.PageSize > kMaxPageSize) q.PageSize = kMaxPageSize;
    q.Text = std::string(util::TrimSpace(text));
    return q;
  }

  store::PageRequest Request() const {
    return store::PageRequest{.text = Text, .limit = PageSize, .offset = PageOffset(Page, PageSize)};
  }
};

}  // namespace tollgard::service
