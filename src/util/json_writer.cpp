/*
 * Builds JSON text by appending to one string, with two flags in place of a stack of open
 * containers. Values, keys and opening brackets first pass through Separate, which decides from
 * those flags whether a comma belongs in front; a finished value or closing bracket then sets the
 * flag for its successor. Keys and strings go through AppendJsonString, which walks the input rune
 * by rune. Callers must balance Begin and End calls and write a Key before each object member,
 * since the flags do not record nesting.
 */
#include "util/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/text.h"

namespace tollgard::util {

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s, i);
    // Malformed bytes are replaced rather than copied, so they cannot make the output invalid
    // UTF-8.
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
}

// A value right after its key takes no comma, whatever need_comma_ says: in {"a":1,"b":2} the
// comma comes from the second Key, and the 2 just clears after_key_.
void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  // The first element of a container takes no comma; the matching End sets the flag again for
  // whatever follows in the parent.
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJsonString(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::String(std::string_view value) {
  Separate();
  AppendJsonString(out_, value);
  need_comma_ = true;
}

void JsonWriter::Int(std::int64_t value) {
  Separate();
  out_ += std::to_string(value);
  need_comma_ = true;
}

void JsonWriter::Uint(std::uint64_t value) {
  Separate();
  out_ += std::to_string(value);
  need_comma_ = true;
}

void JsonWriter::Double(double value) {
  Separate();
  // JSON has no literal for NaN or the infinities.
  if (!std::isfinite(value)) {
    out_ += "null";
  } else if (value == std::floor(value) && std::fabs(value) < 1e21) {
    // Whole numbers below 1e21 are written without an exponent: at most 21 digits, a sign and the
    // terminator, which fit in buf.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    out_ += buf;
  } else {
    char buf[64];
    // The shortest digits that read back as the same double, so 0.1 stays 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
  }
  need_comma_ = true;
}

void JsonWriter::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  need_comma_ = true;
}

std::string JsonWriter::Finish() {
  // Text and flags are both reset, so the writer can start a new document.
  std::string text = std::move(out_);
  text.push_back('\n');
  out_.clear();
  need_comma_ = false;
  after_key_ = false;
  return text;
}

}  // namespace tollgard::util
