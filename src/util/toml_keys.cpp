/*
 * Finds configuration keys without regard to ASCII case and words the errors for values of the
 * wrong type and for texts that do not parse. Both errors take their position from the source
 * region toml++ records. A node found by FindTomlKey belongs to the table, so it must not be used
 * after the table is gone.
 */
#include "util/toml_keys.h"

#include <string>

#include "util/text.h"

namespace tollgard::util {
namespace {

const char* TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "unknown";
  }
}

}  // namespace

const toml::node* FindTomlKey(const toml::table& table, std::string_view key) {
  // The exact key goes first so that a table holding both "Port" and "port" answers each spelling
  // with its own value.
  if (const toml::node* exact = table.get(key)) return exact;
  const std::string lowered = ToLowerAscii(key);
  // toml++ keeps keys sorted, so among several spellings the first in key order wins, not the
  // first in the file.
  for (const auto& [k, v] : table) {
    if (ToLowerAscii(k.str()) == lowered) return &v;
  }
  return nullptr;
}

Error TomlTypeMismatch(const toml::node& node, std::string_view key, std::string_view want) {
  const std::string line = std::to_string(node.source().begin.line);
  return Error("第 " + line + " 行配置项 " + std::string(key) + " 类型错误: toml: line " + line +
               " (last key \"" + std::string(key) + "\"): incompatible types: TOML value has type " +
               TypeName(node) + "; destination has type " + std::string(want));
}

Error TomlSyntaxError(const toml::parse_error& error) {
  return Error("第 " + std::to_string(error.source().begin.line) + " 行第 " +
               std::to_string(error.source().begin.column) +
               " 列不是合法的 TOML: " + std::string(error.description()));
}

}  // namespace tollgard::util
