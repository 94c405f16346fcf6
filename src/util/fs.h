#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace tollgard::util {

// Creates `dir` and every missing parent with permissions 0755. Existing
// directories are fine; an empty path does nothing.
Result<void> MakeDirs(const std::string& dir);

// Writes `data` to `path`, creating it with `mode` or truncating it.
Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode);

// The whole content of `path`.
Result<std::string> ReadFile(const std::string& path);

// The error text of errno in the form "open PATH: no such file or directory".
Error ErrnoError(std::string_view op, const std::string& path, int err);

}  // namespace tollgard::util
