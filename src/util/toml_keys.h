#pragma once

#include <string_view>

#include <toml++/toml.h>

#include "util/error.h"

namespace tollgard::util {

// The value of `key` in `table`: the exact key, else the first key equal to
// it ignoring ASCII case. Null when there is none.
const toml::node* FindTomlKey(const toml::table& table, std::string_view key);

// The error of a value of the wrong type, as "第 3 行配置项 admin_port 类型错误:
// toml: line 3 (last key \"admin_port\"): incompatible types: TOML value has
// type string; destination has type integer".
Error TomlTypeMismatch(const toml::node& node, std::string_view key, std::string_view want);

// The error of a text that is no TOML, as "第 1 行第 14 列不是合法的 TOML:
// <the parser's own description>".
Error TomlSyntaxError(const toml::parse_error& error);

}  // namespace tollgard::util
