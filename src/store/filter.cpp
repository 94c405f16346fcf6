/*
 * Builds the substring condition of a WHERE clause, and binds the collected values in the order
 * their question marks were added.
 */
#include "store/filter.h"

namespace tollgard::store {

Filter& Filter::Contains(std::string_view text, std::initializer_list<std::string_view> columns) {
  if (text.empty() || columns.size() == 0) return *this;
  std::string pattern = "%";
  for (char c : text) {
    // A backslash goes before each of these, so "50%" becomes "%50\%%" and its own percent sign
    // matches literally.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  std::string any = "(";
  for (std::string_view column : columns) {
    if (any.size() > 1) any += " OR ";
    any += std::string(column) + " LIKE ? ESCAPE '\\'";
    args_.emplace_back(pattern);
  }
  any += ")";
  where_ += where_.empty() ? "WHERE " : " AND ";
  where_ += any;
  return *this;
}

util::Result<int> Filter::Bind(Statement& st) const {
  int index = 1;
  for (const auto& arg : args_) {
    TRY(std::visit([&](const auto& v) { return st.BindAt(index, v); }, arg));
    ++index;
  }
  return index;
}

}  // namespace tollgard::store
