#pragma once

// A WHERE clause built from fixed fragments with every value bound, and the
// pages read through it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/page.h"
#include "store/rows.h"
#include "store/statement.h"

namespace tollgard::store {

// Only the fragments the store writes enter the statement text; values are
// always parameters.
class Filter {
 public:
  // Adds `fragment` (with one "?" per value) joined by AND.
  template <typename... Values>
  Filter& Where(std::string_view fragment, const Values&... values) {
    where_ += where_.empty() ? "WHERE " : " AND ";
    where_ += fragment;
    (args_.emplace_back(values), ...);
    return *this;
  }
  // Adds a case-insensitive (for ASCII) substring match of `text` against
  // any of `columns`; nothing when `text` is empty. % and _ in the text
  // match themselves.
  Filter& Contains(std::string_view text, std::initializer_list<std::string_view> columns);

  const std::string& Clause() const { return where_; }
  // Binds the values from parameter 1 on; the next free parameter.
  util::Result<int> Bind(Statement& st) const;

 private:
  std::string where_;
  std::vector<std::variant<std::int64_t, std::string>> args_;
};

// The WHERE clause of an event-log page (Store::ListLogs): the client when
// above 0, the event and the level when not empty, all exact.
Filter LogPageFilter(std::int64_t client_id, const std::string& event, const std::string& level);

// The rows `select` (made from SelectSql<T>, ending before WHERE) picks with
// `filter`, in `order`, `limit` from `offset`.
template <typename T>
util::Result<std::vector<T>> ReadPageRows(sqlite3* db, std::string_view select, const Filter& filter,
                                          std::string_view order, std::int64_t limit, std::int64_t offset) {
  Statement st = TRY(Statement::Prepare(
      db, std::string(select) + filter.Clause() + " ORDER BY " + std::string(order) + " LIMIT ? OFFSET ?"));
  int next = TRY(filter.Bind(st));
  TRY(st.BindAt(next, limit));
  TRY(st.BindAt(next + 1, offset));
  return ScanRows<T>(st);
}

// The same rows, and the count of all that match.
template <typename T>
util::Result<Page<T>> ReadPage(sqlite3* db, std::string_view select, std::string_view table,
                               const Filter& filter, std::string_view order, std::int64_t limit,
                               std::int64_t offset) {
  Page<T> page;
  {
    Statement count =
        TRY(Statement::Prepare(db, "SELECT COUNT(*) FROM " + std::string(table) + " " + filter.Clause()));
    TRY(filter.Bind(count));
    if (TRY(count.Step())) page.total = count.Int(0);
  }
  page.rows = TRY(ReadPageRows<T>(db, select, filter, order, limit, offset));
  return page;
}

}  // namespace tollgard::store
