#pragma once

// The SQL of a table whose rows are a described record (store/records.h): its
// columns are the record's members, named by their keys (util::FieldKey), in
// declaration order. ID is the row id the engine assigns: read, never written.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/statement.h"
#include "util/field_copy.h"
#include "util/fields.h"

namespace tollgard::store {

namespace detail {

template <typename D>
constexpr bool isRowID() {
  return std::string_view(D::name) == "ID";
}

// The keys of T's members joined with `each` after every key and commas between.
template <typename T>
std::string columnList(std::string_view each, bool withID) {
  std::string out;
  util::ForEachDescriptor<T>([&]<typename D>(D) {
    if (!withID && isRowID<D>()) return;
    if (!out.empty()) out += ',';
    out += util::FieldKey<D>;
    out += each;
  });
  return out;
}

inline void readColumn(const Statement& st, int col, std::int64_t& out) {
  out = st.Int(col);
}
inline void readColumn(const Statement& st, int col, bool& out) {
  out = st.Bool(col);
}
inline void readColumn(const Statement& st, int col, std::string& out) {
  out = st.Text(col);
}

}  // namespace detail

// "SELECT <every column> FROM <table> ", for a WHERE or ORDER BY to follow.
template <typename T>
std::string SelectSql(std::string_view table) {
  return "SELECT " + detail::columnList<T>("", true) + " FROM " + std::string(table) + " ";
}

// "INSERT INTO <table>(<every column but id>) VALUES(?,...)", bound by BindRow.
template <typename T>
std::string InsertSql(std::string_view table) {
  std::string columns = detail::columnList<T>("", false);
  std::string marks = "?";
  for (char c : columns) {
    if (c == ',') marks += ",?";
  }
  return "INSERT INTO " + std::string(table) + "(" + columns + ") VALUES(" + marks + ")";
}

// "col=?,col=?" for every column of Part, bound by BindRow<Part>.
template <typename Part>
std::string SetSql() {
  return detail::columnList<Part>("=?", false);
}

// The current row of a statement made from SelectSql<T>.
template <typename T>
T ScanRow(const Statement& st) {
  T row;
  int col = 0;
  util::ForEachField(row, [&](auto, auto& member) { detail::readColumn(st, col++, member); });
  return row;
}

// Every remaining row of `st`, a statement made from SelectSql<T> and bound.
template <typename T>
util::Result<std::vector<T>> ScanRows(Statement& st) {
  std::vector<T> rows;
  while (TRY(st.Step())) rows.push_back(ScanRow<T>(st));
  return rows;
}

// The first row `sql` (made from SelectSql<T>) selects with `args` bound;
// ErrNotFound when there is none.
template <typename T, typename... Args>
util::Result<T> ReadRow(sqlite3* db, std::string_view sql, const Args&... args) {
  Statement st = TRY(Statement::Prepare(db, sql));
  st.BorrowTexts();
  TRY(st.Bind(args...));
  if (!TRY(st.Step())) return util::fail(ErrNotFound());
  return ScanRow<T>(st);
}

// Every row `sql` (made from SelectSql<T>) selects with `args` bound.
template <typename T, typename... Args>
util::Result<std::vector<T>> ReadRows(sqlite3* db, std::string_view sql, const Args&... args) {
  Statement st = TRY(Statement::Prepare(db, sql));
  st.BorrowTexts();
  TRY(st.Bind(args...));
  return ScanRows<T>(st);
}

// Binds the members of `row` that Part names, all but ID, to parameters from
// `first` on, in Part's order; returns the next free parameter.
template <typename Part = void, typename T>
util::Result<int> BindRow(Statement& st, const T& row, int first = 1) {
  using Columns = std::conditional_t<std::is_void_v<Part>, T, Part>;
  int index = first;
  util::Result<void> bound;
  util::ForEachFieldOf<Columns>(row, [&]<typename D>(D, const auto& member) {
    if (detail::isRowID<D>() || !bound) return;
    bound = st.BindAt(index++, member);
  });
  if (!bound) return util::fail(bound.error());
  return index;
}

// Prepares `sql`, binds the members of `row` as BindRow<Part> does and then
// `more`, and runs it.
template <typename Part = void, typename T, typename... More>
util::Result<void> ExecuteRow(sqlite3* db, std::string_view sql, const T& row, const More&... more) {
  Statement st = TRY(Statement::Prepare(db, sql));
  st.BorrowTexts();
  int next = TRY(BindRow<Part>(st, row));
  TRY(st.BindFrom(next, more...));
  return st.Exec();
}

}  // namespace tollgard::store
