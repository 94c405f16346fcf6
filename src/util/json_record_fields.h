#pragma once

// Described records (util/fields.h) read from JSON objects: each member under
// its key, through a JsonRecord.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/fields.h"
#include "util/json_reader.h"

namespace tollgard::util {

namespace detail {

inline void addJsonMember(JsonRecord& r, std::string_view key, std::string& out) {
  r.Text(key, out);
}
inline void addJsonMember(JsonRecord& r, std::string_view key, std::int64_t& out) {
  r.Int(key, out);
}
inline void addJsonMember(JsonRecord& r, std::string_view key, bool& out) {
  r.Bool(key, out);
}
inline void addJsonMember(JsonRecord& r, std::string_view key, std::vector<std::string>& out) {
  r.TextList(key, out);
}

}  // namespace detail

// Describes every member of `record` (text, integers, truth values and lists
// of text) to `r`, under its key.
template <Described T>
JsonRecord& DescribeJsonFields(JsonRecord& r, T& record) {
  ForEachField(record, [&]<typename D>(D, auto& member) { detail::addJsonMember(r, FieldKey<D>, member); });
  return r;
}

}  // namespace tollgard::util
