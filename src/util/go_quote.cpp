/*
 * Builds the quoted text in one pass from left to right. Each step decodes one character and
 * copies it, escapes it, or, where the bytes are not valid UTF-8, writes a single byte in hex. The
 * position then moves on by exactly what was consumed, so no input byte is lost or written twice.
 */
#include "util/go_quote.h"

#include <cstdio>

#include "util/text.h"

namespace tollgard::util {

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // The longest escape is \U with eight digits: 10 characters and the terminator, 11 of the 16
  // bytes.
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (!d.valid) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      // Only one byte is skipped, so a valid character right after a bad byte is still decoded.
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          }
          out += buf;
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace tollgard::util
