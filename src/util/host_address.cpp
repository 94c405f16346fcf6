/*
 * Checks address texts by their form alone, without looking them up. IP addresses are left to the
 * platform's inet_pton, while names are split at the dots and checked label by label. A host name
 * must pass that label check first and then a test of its last label.
 */
#include "util/host_address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <string>

namespace tollgard::util {
namespace {

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

bool IsIPAddress(std::string_view text) {
  std::string zeroTerminated(text);
  if (zeroTerminated.find('\0') != std::string::npos) return false;
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, zeroTerminated.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, zeroTerminated.c_str(), buffer) == 1;
}

bool IsDnsLabels(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (!isLabel(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsHostName(std::string_view text) {
  if (!IsDnsLabels(text)) return false;
  // Without a dot rfind gives npos, and npos + 1 wraps to 0: the whole text is the last label.
  std::string_view last = text.substr(text.rfind('.') + 1);
  return !std::all_of(last.begin(), last.end(), isAsciiDigit);
}

}  // namespace tollgard::util
