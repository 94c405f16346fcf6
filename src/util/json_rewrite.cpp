// A parsed value written out again with some members changed: what frps is
// sent back when the plug-in changes part of the content it asked about.
#include <boost/json/value.hpp>

#include <algorithm>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace tollgard::util {
namespace {

namespace json = boost::json;

// Recursion copies nested arrays and objects in full, with members in the order the object holds
// them. The numeric kinds stay apart, so a large unsigned integer does not lose digits by passing
// through a double.
void writeValue(JsonWriter& w, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      w.Null();
      break;
    case json::kind::bool_:
      w.Bool(v.get_bool());
      break;
    case json::kind::int64:
      w.Int(v.get_int64());
      break;
    case json::kind::uint64:
      w.Uint(v.get_uint64());
      break;
    case json::kind::double_:
      w.Double(v.get_double());
      break;
    case json::kind::string:
      w.String(v.get_string());
      break;
    case json::kind::array:
      w.BeginArray();
      for (const json::value& item : v.get_array()) writeValue(w, item);
      w.EndArray();
      break;
    case json::kind::object:
      w.BeginObject();
      for (const auto& member : v.get_object()) {
        w.Key(member.key());
        writeValue(w, member.value());
      }
      w.EndObject();
      break;
  }
}

}  // namespace

// With x set to 1 and y set to 2, {"x":5,"z":6} becomes {"x":"1","z":6,"y":"2"}: a replacement is
// written as a JSON string, whatever type stood there before.
Result<std::string> ParsedJson::Rewritten(
    std::string_view key, std::span<const std::pair<std::string_view, std::string_view>> strings) const {
  if (!value_) return fail(value_.error());
  // An empty `key`, or a parsed value that is no object, selects the whole value. The test below
  // then refuses a target that is absent or not an object, with one error for both.
  const json::value* target = value_.value().is_object() && !key.empty()
                                  ? value_.value().as_object().if_contains(key)
                                  : &value_.value();
  if (target == nullptr || !target->is_object()) return fail("not an object");
  const json::object& object = target->get_object();
  JsonWriter w;
  w.BeginObject();
  for (const auto& member : object) {
    w.Key(member.key());
    const auto set =
        std::find_if(strings.begin(), strings.end(), [&](const auto& s) { return s.first == member.key(); });
    if (set != strings.end()) {
      w.String(set->second);
    } else {
      writeValue(w, member.value());
    }
  }
  for (const auto& [name, text] : strings) {
    // Names the object already has were written in the loop above; adding them here would give the
    // result the same key twice.
    if (!object.contains(name)) w.Member(name, text);
  }
  w.EndObject();
  return w.Text();
}

}  // namespace tollgard::util
