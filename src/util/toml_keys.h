#pragma once

#include <string_view>

#include <toml++/toml.h>

#include "util/error.h"

namespace tollgard::util {

// The value of `key` in `table`: the exact key, else the first key equal to
// it ignoring ASCII case. Null when there is none.
const toml::node* FindTomlKey(const toml::table& table, std::string_view key);

// The error of a value of the wrong type, as "toml: line 3 (last key
// \"admin_port\"): incompatible types: TOML value has type string; destination
// has type integer".
Error TomlTypeMismatch(const toml::node& node, std::string_view key, std::string_view want);

}  // namespace tollgard::util
