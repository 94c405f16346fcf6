#pragma once

// Checks of the address texts an admin types: IP addresses and DNS host names.

#include <string_view>

namespace tollgard::util {

// An IPv4 address in dotted-decimal form or an IPv6 address in any of its
// text forms, with nothing around it (no brackets, no zone, no blanks).
bool IsIPAddress(std::string_view text);

// Dot-separated labels of 1 to 63 ASCII letters, digits or hyphens, none
// starting or ending with a hyphen, 253 bytes at most: a name or a leading
// part of one (a subdomain).
bool IsDnsLabels(std::string_view text);

// A host name: IsDnsLabels, with a last label that is not all digits, so
// that no dotted-decimal text passes for a name.
bool IsHostName(std::string_view text);

}  // namespace tollgard::util
