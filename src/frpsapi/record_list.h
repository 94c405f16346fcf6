#pragma once

// Reads a JSON list of records straight into structs. The dashboard's
// client and proxy lists run to megabytes; building a document of them first
// costs more time and memory than reading them.

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/json_reader.h"

namespace tollgard::frpsapi {

// A member that is an object whose own members are read too. They are looked
// up by their path from the record, "conf.transport.bandwidthLimit".
struct NestedFields {};

// Where one member of a record goes; monostate: the member is skipped.
using FieldTarget = std::variant<std::monostate, std::string*, std::int64_t*, bool*, NestedFields>;

// Where the list stands in the answer, and the names errors give it.
struct ListShape {
  // Empty: the answer is the list. Otherwise the answer is an object (named
  // so in errors) whose member `listKey` is the list.
  std::string_view wrapperName;
  std::string_view listKey;
  std::string_view listName;    // the list in errors, as "[]ClientInfo"
  std::string_view recordName;  // one element in errors, as "ClientInfo"
};

// The error of a member, element or list of the wrong JSON type, in the
// words of Go's decoder.
inline util::Error MismatchError(boost::json::kind kind, std::string_view where, std::string_view type) {
  return util::Error(
      fmt::format("cannot unmarshal {} into {} of type {}", util::JsonKindName(kind), where, type));
}

namespace detail {

// The parser's callbacks. Null leaves a member zero, a null element is a
// zero record, unknown members are skipped whatever they hold, and so are
// arrays and objects within a record but for NestedFields objects. A value of
// the wrong kind is noted (the first one in the answer) and skipped, so that
// a syntax error later in the answer still takes precedence, as it would
// when the whole answer is parsed first.
template <typename Record, typename FieldOf>
class ListHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  ListHandler(const ListShape& shape, FieldOf fieldOf) : shape_(shape), fieldOf_(std::move(fieldOf)) {}

  std::vector<Record> records;
  std::optional<util::Error> mismatch;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    (void)take(boost::json::kind::object);
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    if (roles_.back() == Role::kNested) leaveNested();
    roles_.pop_back();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    (void)take(boost::json::kind::array);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    roles_.pop_back();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s);
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s);
    FieldTarget target = take(boost::json::kind::string);
    if (auto* text = std::get_if<std::string*>(&target)) (*text)->swap(text_);
    text_.clear();
    return true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  // Only a number that is a 64-bit integer fills a number member: any other
  // keeps its own kind, which no member takes.
  bool on_int64(std::int64_t i, std::string_view, boost::system::error_code&) {
    FieldTarget target = take(boost::json::kind::int64);
    if (auto* out = std::get_if<std::int64_t*>(&target)) **out = i;
    return true;
  }
  bool on_uint64(std::uint64_t u, std::string_view s, boost::system::error_code& ec) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return on_int64(static_cast<std::int64_t>(u), s, ec);
    }
    (void)take(boost::json::kind::uint64);
    return true;
  }
  bool on_double(double, std::string_view, boost::system::error_code&) {
    (void)take(boost::json::kind::double_);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    FieldTarget target = take(boost::json::kind::bool_);
    if (auto* flag = std::get_if<bool*>(&target)) **flag = b;
    return true;
  }
  bool on_null(boost::system::error_code&) {
    (void)take(boost::json::kind::null);
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  // What the containers being read are.
  enum class Role { kWrapper, kList, kRecord, kNested, kSkipped };
  // What a value about to be read is for.
  enum class Place { kWrapper, kList, kElement, kMember, kSkipped };

  Place placeOfValue() const {
    if (roles_.empty()) return shape_.wrapperName.empty() ? Place::kList : Place::kWrapper;
    switch (roles_.back()) {
      case Role::kWrapper:
        return key_ == shape_.listKey ? Place::kList : Place::kSkipped;
      case Role::kList:
        return Place::kElement;
      case Role::kRecord:
      case Role::kNested:
        return Place::kMember;
      case Role::kSkipped:
        return Place::kSkipped;
    }
    return Place::kSkipped;
  }

  void note(boost::json::kind kind, std::string_view where, std::string_view type) {
    if (!mismatch) mismatch = MismatchError(kind, where, type);
  }

  // The member being read: its key, after the path of the nested objects it is in.
  std::string_view memberPath() {
    if (path_.empty()) return key_;
    memberPath_.assign(path_).append(key_);
    return memberPath_;
  }
  std::string memberName() { return fmt::format("{}.{}", shape_.recordName, memberPath()); }

  void enterNested() {
    pathSizes_.push_back(path_.size());
    path_.append(key_).push_back('.');
  }
  void leaveNested() {
    path_.resize(pathSizes_.back());
    pathSizes_.pop_back();
  }

  // Whether `kind` is `wanted`; any other kind but null is noted.
  bool is(boost::json::kind kind, boost::json::kind wanted, std::string_view where, std::string_view type) {
    if (kind != wanted && kind != boost::json::kind::null) note(kind, where, type);
    return kind == wanted;
  }

  // A value starts: an object or array is entered, with the role it has;
  // for a string, number, bool or null, where it goes, if anywhere.
  FieldTarget take(boost::json::kind kind) {
    Role role = Role::kSkipped;
    FieldTarget target;
    switch (placeOfValue()) {
      case Place::kWrapper:
        if (is(kind, boost::json::kind::object, shape_.wrapperName, "object")) role = Role::kWrapper;
        break;
      case Place::kList:
        // A list given twice: the last one counts; null is an empty one.
        if (is(kind, boost::json::kind::array, shape_.listName, "array")) role = Role::kList;
        if (role == Role::kList || kind == boost::json::kind::null) records.clear();
        break;
      case Place::kElement:
        // Null is a zero record.
        if (is(kind, boost::json::kind::object, shape_.recordName, "object")) role = Role::kRecord;
        if (role == Role::kRecord || kind == boost::json::kind::null) records.emplace_back();
        break;
      case Place::kMember:
        target = member(kind);
        if (std::holds_alternative<NestedFields>(target)) {
          role = Role::kNested;
          enterNested();
        }
        break;
      case Place::kSkipped:
        break;
    }
    key_.clear();
    if (kind == boost::json::kind::object || kind == boost::json::kind::array) roles_.push_back(role);
    return target;
  }

  // The member being read: its target when `kind` fits it.
  FieldTarget member(boost::json::kind kind) {
    // What each kind of target takes, in the order of FieldTarget's alternatives.
    struct Takes {
      boost::json::kind kind;
      std::string_view type;
    };
    static constexpr Takes kTakes[] = {{boost::json::kind::null, ""},
                                       {boost::json::kind::string, "string"},
                                       {boost::json::kind::int64, "int64"},
                                       {boost::json::kind::bool_, "bool"},
                                       {boost::json::kind::object, "object"}};
    FieldTarget target = fieldOf_(records.back(), memberPath());
    if (kind == boost::json::kind::null || std::holds_alternative<std::monostate>(target)) return {};
    const Takes& takes = kTakes[target.index()];
    if (kind != takes.kind) {
      note(kind, memberName(), takes.type);
      return {};
    }
    return target;
  }

  const ListShape& shape_;
  FieldOf fieldOf_;
  std::vector<Role> roles_;
  std::string key_;
  std::string text_;
  // The path of the nested object being read ("conf.transport."; empty at a
  // record's own members), the lengths it had before, and a buffer for a
  // member's whole path.
  std::string path_;
  std::vector<std::size_t> pathSizes_;
  std::string memberPath_;
};

}  // namespace detail

// Reads `body` (one JSON value, white space around it allowed) as a list of
// the given shape. `fieldOf(record, path)` says where a member goes: `path`
// is its key, or for a member of a NestedFields object "outer.key".
template <typename Record, typename FieldOf>
util::Result<std::vector<Record>> ReadRecordList(std::string_view body, const ListShape& shape,
                                                 FieldOf fieldOf) {
  boost::json::basic_parser<detail::ListHandler<Record, FieldOf>> parser(boost::json::parse_options(), shape,
                                                                         std::move(fieldOf));
  boost::system::error_code ec;
  std::size_t read = parser.write_some(false, body.data(), body.size(), ec);
  if (!ec && read < body.size()) ec = boost::json::error::extra_data;
  if (ec) return util::fail(ec.message());
  if (parser.handler().mismatch) return util::fail(*parser.handler().mismatch);
  return std::move(parser.handler().records);
}

}  // namespace tollgard::frpsapi
