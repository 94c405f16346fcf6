#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tollgard::util {

// One step of UTF-8 decoding: the code point at s[pos] and its length in bytes.
// An invalid or truncated sequence yields kInvalidRune with length 1.
inline constexpr char32_t kInvalidRune = 0xFFFD;
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};
DecodedRune DecodeRune(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `r` to `out`.
void AppendRune(std::string& out, char32_t r);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0 and the Zs, Zl, Zp categories.
bool IsSpaceRune(char32_t r);

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintRune(char32_t r);

// Drops leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Number of code points (invalid bytes count one each).
std::size_t RuneCount(std::string_view s);

// ASCII lower-casing, as used for protocol words.
std::string ToLowerAscii(std::string_view s);

// Each byte as two lower-case hex digits.
std::string LowerHex(std::string_view bytes);

// Splits on `sep`, keeping empty pieces.
std::vector<std::string_view> SplitString(std::string_view s, char sep);

// `s` when it has at most `max_bytes` bytes; otherwise its longest prefix of
// whole characters (an invalid byte counts as one) followed by "…", the two
// together at most `max_bytes` long (`max_bytes` is at least 3).
std::string Truncate(std::string_view s, std::size_t max_bytes);

// How much of a text a request brought a connection-log row, a stored record or
// the process log keeps: whoever may send requests must not be able to fill the disk.
inline constexpr std::size_t kLoggedTextBytes = 256;
inline std::string LoggedText(std::string_view s) {
  return Truncate(s, kLoggedTextBytes);
}

}  // namespace tollgard::util
