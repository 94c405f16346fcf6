// Arbitrary text as a path id and as a query parameter's value, into the
// decimal readers; each must agree with a reading of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "number_checks.h"

namespace {

// The query "n=<text>" with every byte of `text` escaped, so that the
// parameter's value is `text` exactly.
std::string QueryOf(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "n=";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tollgard::fuzz::CheckPathID(text);
  tollgard::http::Request req;
  req.raw_query = QueryOf(text);
  FUZZ_CHECK(req.Query("n") == text);
  tollgard::fuzz::CheckQueryNumbers(req, "n");
  return 0;
}
