#pragma once

// The system's words for its error codes, for failures that have no POSIX
// counterpart (starting a program, the service control manager).

#include <string>
#include <string_view>

#include "util/error.h"

namespace tollgard::platform {

// The system's message for a Win32 error code, in English when the system
// has it, without the final line break: "Access is denied.".
std::string WindowsErrorText(unsigned long code);

// "OP PATH: <message of code>" (or "OP: <message>" without a path), the form
// the POSIX side gives errno errors.
util::Error WindowsError(std::string_view op, const std::string& path, unsigned long code);

}  // namespace tollgard::platform
