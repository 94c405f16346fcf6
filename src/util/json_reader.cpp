/*
 * Parses the first JSON value of a text with Boost.JSON and copies its parts into variables
 * described beforehand. The caller fills a JsonRecord with keys, kinds and targets; ParseFirst
 * builds the value tree, and JsonRecordReader walks it, finds each member in the record and stores
 * it by its kind. Reading stops at the first error, and members stored before it keep their new
 * values. ParsedJson holds on to the tree, so several records can be read from one parse.
 */
#include "util/json_reader.h"

#include <cmath>

#include <fmt/format.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

namespace tollgard::util {

namespace json = boost::json;

// The type of `target` is lost here, and `kind` alone tells ReadMember what to cast it back to, so
// the two must agree. Keys are not checked for duplicates; ReadObject takes the first match.
JsonRecord& JsonRecord::Add(std::string_view key, Kind kind, void* target) {
  members_.push_back(Member{std::string(key), kind, target, {}, {}});
  return *this;
}

JsonRecord& JsonRecord::Text(std::string_view key, std::string& out) {
  return Add(key, Kind::kText, &out);
}
JsonRecord& JsonRecord::Int(std::string_view key, std::int64_t& out) {
  return Add(key, Kind::kInt, &out);
}
JsonRecord& JsonRecord::Bool(std::string_view key, bool& out) {
  return Add(key, Kind::kBool, &out);
}
JsonRecord& JsonRecord::TextList(std::string_view key, std::vector<std::string>& out) {
  return Add(key, Kind::kTextList, &out);
}
JsonRecord& JsonRecord::TextMap(std::string_view key, std::map<std::string, std::string>& out) {
  return Add(key, Kind::kTextMap, &out);
}
JsonRecord& JsonRecord::Record(std::string_view key, JsonRecord& nested) {
  return Add(key, Kind::kRecord, &nested);
}
JsonRecord& JsonRecord::Raw(std::string_view key, std::string& out) {
  return Add(key, Kind::kRaw, &out);
}
JsonRecord& JsonRecord::RecordList(std::string_view key, std::function<void(JsonRecord&)> add_element,
                                   std::function<void()> clear) {
  // There is no single target: ReadMember works through the two callbacks, which are set on the
  // entry Add has just put at the back.
  Add(key, Kind::kRecordList, nullptr);
  members_.back().add_element = std::move(add_element);
  members_.back().clear = std::move(clear);
  return *this;
}

namespace {

// The JSON text of a value as it was read. A number past the range of a double
// was read as infinity, which has no JSON spelling of its own; it is written
// as 1e999 (or -1e999), which reads back the same. A zero with such an
// exponent was read as NaN and is written as 0.
void WriteRawJson(const json::value& v, std::string& out) {
  // Objects and arrays are walked here instead of being handed to serialize whole, because an
  // infinity or NaN may sit at any depth. Text is appended to `out`, so the caller must start with
  // an empty string.
  switch (v.kind()) {
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ',';
        first = false;
        out += json::serialize(json::string_view(member.key()));
        out += ':';
        WriteRawJson(member.value(), out);
      }
      out += '}';
      return;
    }
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out += ',';
        first = false;
        WriteRawJson(element, out);
      }
      out += ']';
      return;
    }
    case json::kind::double_:
      if (std::isinf(v.get_double())) {
        out += v.get_double() < 0 ? "-1e999" : "1e999";
        return;
      }
      if (std::isnan(v.get_double())) {  // how the parser reads a zero with a huge exponent (0e999)
        out += '0';
        return;
      }
      break;
    default:
      break;
  }
  out += json::serialize(v);
}

}  // namespace

// The three numeric kinds share one name, which TypeError relies on to decide when to add the
// number's digits.
std::string_view JsonKindName(json::kind kind) {
  switch (kind) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "number";
    case json::kind::string:
      return "string";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
  }
  return "value";
}

std::string_view JsonKindName(const json::value& v) {
  return JsonKindName(v.kind());
}

namespace {

std::string NumberText(const json::value& v) {
  if (v.is_int64()) return std::to_string(v.as_int64());
  if (v.is_uint64()) return std::to_string(v.as_uint64());
  return fmt::format("{}", v.as_double());
}

// A 1.5 under key b of the nested record a, described as an integer, gives: json: cannot unmarshal
// number 1.5 into field "a.b" of type int64. Only numbers show their value; a string's content
// stays out of the error.
Error TypeError(const json::value& v, std::string_view field, std::string_view type) {
  std::string what(JsonKindName(v));
  if (what == "number") {
    what += ' ';
    what += NumberText(v);
  }
  return Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", what, field, type));
}

std::string JoinField(std::string_view outer, std::string_view key) {
  if (outer.empty()) return std::string(key);
  return fmt::format("{}.{}", outer, key);
}

// Parses the first JSON value of `text`. When `text` was cut off, a value that
// needs more input to be sure of its end (a bare number at the very end
// included) fails with `cut_off_message`.
Result<json::value> ParseFirst(std::string_view text, std::string_view cut_off_message,
                               json::storage_ptr storage = {}) {
  bool cut_off = !cut_off_message.empty();
  // A cut-off text skips this test, so that blanks alone end in the cut-off message and not in
  // EOF.
  if (!cut_off && text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("EOF");
  // The parser's own stack starts on this one; the value goes to `storage`.
  unsigned char scratch[1024];
  json::stream_parser parser({}, {}, scratch, sizeof scratch);
  parser.reset(std::move(storage));
  boost::system::error_code ec;
  // write_some stops after the first complete value; write would report further text behind it as
  // an error.
  parser.write_some(text.data(), text.size(), ec);
  if (ec) return fail(fmt::format("json: {}", ec.message()));
  // A bare number is not done yet, since more digits could follow. When the text is whole, finish
  // declares its end and 12 is read as 12; in a cut-off text it may be the start of 123 and is
  // refused.
  if (!parser.done()) {
    if (cut_off) return fail(std::string(cut_off_message));
    parser.finish(ec);
    if (ec || !parser.done()) return fail("unexpected EOF");
  }
  return parser.release();
}

}  // namespace

// Applies parsed values to the variables a record describes.
class JsonRecordReader {
 public:
  explicit JsonRecordReader(JsonMembers members) : members_(members) {}

  Result<void> ReadObject(const json::value& v, JsonRecord& record, std::string_view path) {
    // Null succeeds and stores nothing, be it the top-level value, a nested record or an element
    // in a list of records.
    if (v.is_null()) return {};
    if (!v.is_object()) {
      if (path.empty()) return fail(fmt::format("json: cannot unmarshal {} into a record", JsonKindName(v)));
      return fail(TypeError(v, path, "object"));
    }
    for (const auto& [key, member_value] : v.as_object()) {
      const JsonRecord::Member* member = nullptr;
      for (const auto& m : record.members_) {
        if (m.key == std::string_view(key)) {
          member = &m;
          break;
        }
      }
      std::string field = JoinField(path, key);
      if (member == nullptr) {
        if (members_ == JsonMembers::kStrict) return fail(fmt::format("json: unknown field \"{}\"", field));
        continue;
      }
      TRY(ReadMember(*member, member_value, field));
    }
    return {};
  }

 private:
  Result<void> ReadMember(const JsonRecord::Member& m, const json::value& v, const std::string& field) {
    using Kind = JsonRecord::Kind;
    switch (m.kind) {
      case Kind::kText:
        if (v.is_null()) return {};
        if (!v.is_string()) return fail(TypeError(v, field, "string"));
        *static_cast<std::string*>(m.target) = std::string(v.as_string());
        return {};
      case Kind::kInt:
        if (v.is_null()) return {};
        if (v.is_int64()) {
          *static_cast<std::int64_t*>(m.target) = v.as_int64();
          return {};
        }
        return fail(TypeError(v, field, "int64"));
      case Kind::kBool:
        if (v.is_null()) return {};
        if (!v.is_bool()) return fail(TypeError(v, field, "bool"));
        *static_cast<bool*>(m.target) = v.as_bool();
        return {};
      case Kind::kTextList:
        return ReadTextList(v, *static_cast<std::vector<std::string>*>(m.target), field);
      case Kind::kTextMap:
        return ReadTextMap(v, *static_cast<std::map<std::string, std::string>*>(m.target), field);
      case Kind::kRecord:
        return ReadObject(v, *static_cast<JsonRecord*>(m.target), field);
      case Kind::kRaw:
        // WriteRawJson appends, so the old text has to go first. Null gets no special case here
        // and is stored as the text null.
        static_cast<std::string*>(m.target)->clear();
        WriteRawJson(v, *static_cast<std::string*>(m.target));
        return {};
      case Kind::kRecordList:
        if (v.is_null()) {
          m.clear();
          return {};
        }
        if (!v.is_array()) return fail(TypeError(v, field, "array"));
        // The list is emptied only once the value is known to be an array, but is then filled in
        // place: if the third element is bad, the first two and a partly read third stay in the
        // caller's list.
        m.clear();
        for (const auto& element_value : v.as_array()) {
          JsonRecord element;
          m.add_element(element);
          // Each element is read before the next one is added: with List, the record points into
          // the newest vector item, and a growing vector may move its items.
          TRY(ReadObject(element_value, element, field));
        }
        return {};
    }
    return {};
  }

  Result<void> ReadTextList(const json::value& v, std::vector<std::string>& out, const std::string& field) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return fail(TypeError(v, field, "[]string"));
    // Collected aside and moved over at the end, so a wrong item leaves `out` as it was.
    std::vector<std::string> items;
    for (const auto& item : v.as_array()) {
      if (item.is_null()) {
        items.emplace_back();
        continue;
      }
      if (!item.is_string()) return fail(TypeError(item, field, "string"));
      items.emplace_back(item.as_string());
    }
    out = std::move(items);
    return {};
  }

 public:
  // Static because ReadJsonTextMap calls it without a reader: any key is accepted, so the member
  // rule plays no part. As with text lists, an error leaves `out` unchanged.
  static Result<void> ReadTextMap(const json::value& v, std::map<std::string, std::string>& out,
                                  std::string_view field) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) {
      if (field.empty())
        return fail(fmt::format("json: cannot unmarshal {} into a map of strings", JsonKindName(v)));
      return fail(TypeError(v, field, "map[string]string"));
    }
    std::map<std::string, std::string> items;
    for (const auto& [key, item] : v.as_object()) {
      if (item.is_null()) {
        items[std::string(key)];
        continue;
      }
      if (!item.is_string()) return fail(TypeError(item, JoinField(field, key), "string"));
      items[std::string(key)] = std::string(item.as_string());
    }
    out = std::move(items);
    return {};
  }

 private:
  JsonMembers members_;
};

// The arena must exist before the value is parsed into it and must outlive that value. Both follow
// from the order in which the class declares first_, arena_ and value_, so that order has to stay.
// Once the first 4096 bytes are used up, the arena takes further blocks from the heap.
ParsedJson::ParsedJson(std::string_view text, std::string_view cut_off_message)
    : arena_(first_, sizeof first_), value_(ParseFirst(text, cut_off_message, &arena_)) {}

Result<void> ParsedJson::Read(JsonRecord& record, JsonMembers members) const {
  if (!value_) return fail(value_.error());
  return JsonRecordReader(members).ReadObject(*value_, record, "");
}

Result<void> ParsedJson::ReadMember(std::string_view key, JsonRecord& record, JsonMembers members) const {
  if (!value_) return fail(value_.error());
  const json::value* member = value_->is_object() ? value_->as_object().if_contains(key) : nullptr;
  if (member == nullptr) return fail("EOF");
  // The member is read with an empty path, as if it were the top-level value, so errors name its
  // fields without `key` in front.
  return JsonRecordReader(members).ReadObject(*member, record, "");
}

// A request's record is read and dropped at once: its values are built in one
// arena, starting inside the parsed object on the stack, instead of an
// allocation each.
Result<void> ReadJsonRecord(std::string_view text, JsonRecord& record, JsonMembers members,
                            std::string_view cut_off_message) {
  return ParsedJson(text, cut_off_message).Read(record, members);
}

Result<void> ReadJsonTextMap(std::string_view text, std::map<std::string, std::string>& out,
                             std::string_view cut_off_message) {
  json::value v = TRY(ParseFirst(text, cut_off_message));
  // ReadTextMap empties the map on null, as suits a member of a record; at the top level null must
  // leave `out` alone, so it is caught first.
  if (v.is_null()) return {};
  return JsonRecordReader::ReadTextMap(v, out, "");
}

}  // namespace tollgard::util
