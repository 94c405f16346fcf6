/*
 * Writes strings and lists of strings as TOML source text. TomlString decodes its input one code
 * point at a time and either escapes it or encodes it again, so the output is valid UTF-8 whatever
 * came in. TomlStringArray quotes each item through it and adds the brackets and commas; an empty
 * list gives "[]".
 */
#include "util/toml_text.h"

#include "util/text.h"

namespace tollgard::util {

std::string TomlString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < s.size();) {
    DecodedRune r = DecodeRune(s, pos);
    // Moving on before the validity check keeps the continue below from meeting the same bad byte
    // forever.
    pos += r.size;
    if (!r.valid) {
      AppendRune(out, kInvalidRune);
      continue;
    }
    switch (r.rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (r.rune < 0x20 || r.rune == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[r.rune >> 4]);
          out.push_back(kHex[r.rune & 0xF]);
        } else {
          AppendRune(out, r.rune);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string TomlStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += TomlString(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace tollgard::util
