/*
 * Decodes and encodes UTF-8 by hand, and builds trimming, counting and shortening on that decoder;
 * utf8proc supplies only the Unicode categories. Malformed input never stops a caller: DecodeRune
 * reports a bad byte as one invalid step of length 1, so loops that add its size always advance.
 * Lower-casing, hex and splitting work on plain bytes and need no decoding. TrimSpace and
 * SplitString return views into the caller's text, which must outlive them.
 */
#include "util/text.h"

#include <utf8proc.h>

namespace tollgard::util {

// The first byte is read unchecked, so pos must be below s.size(). The lead byte fixes the length
// and the smallest code point that length may carry; each following byte then adds six bits.
DecodedRune DecodeRune(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t left = s.size() - pos;
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1, true};
  std::size_t need;
  char32_t r;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. Lead bytes above
  // F4 would pass U+10FFFF, and 80 to BF are continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {kInvalidRune, 1, false};
  }
  if (left < need) return {kInvalidRune, 1, false};
  for (std::size_t i = 1; i < need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {kInvalidRune, 1, false};
    r = (r << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule out these cases: E0 80 80 decodes to 0, below min 0x800, and
  // F4 90 80 80 decodes to 0x110000. Surrogates are not valid in UTF-8.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kInvalidRune, 1, false};
  return {r, need, true};
}

// Does not check r: the caller must pass a valid code point. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    // Unicode files U+0085 under control characters, so the category test below would miss it.
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (r < 0x80) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

bool IsPrintRune(char32_t r) {
  // The other space separators count as unprintable, so the ASCII space is let through before its
  // category is looked at.
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    DecodedRune d = DecodeRune(s, begin);
    if (!d.valid || !IsSpaceRune(d.rune)) break;
    begin += d.size;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Cutting the text at end keeps the decoder out of bytes already trimmed. The character must
    // also reach end exactly: in "x", space, 0x80 the step back lands on the space, whose one byte
    // stops short of end, so nothing is trimmed.
    DecodedRune d = DecodeRune(s.substr(0, end), start);
    if (!d.valid || start + d.size != end || !IsSpaceRune(d.rune)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeRune(s, i).size) ++n;
  return n;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::vector<std::string_view> SplitString(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    // After a trailing separator start equals s.size(); find then fails and the last piece is
    // empty. So n separators give n + 1 pieces, and an empty text gives one empty piece.
    start = at + 1;
  }
}

std::string Truncate(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  static constexpr std::string_view kEllipsis = "…";
  // The ellipsis takes three bytes in UTF-8, and a max_bytes below 3 would wrap this unsigned
  // subtraction. With max_bytes 10 the budget is 7: "ab" and three 3-byte characters keep 2, then
  // 5 bytes, as 8 is too many, and the result is 8 bytes long.
  const std::size_t budget = max_bytes - kEllipsis.size();
  std::size_t kept = 0;
  while (kept < budget) {
    std::size_t next = kept + DecodeRune(s, kept).size;
    if (next > budget) break;
    kept = next;
  }
  std::string out(s.substr(0, kept));
  out += kEllipsis;
  return out;
}

}  // namespace tollgard::util
