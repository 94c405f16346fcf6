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

// Moves `from` to `to`, replacing an existing file at `to`.
Result<void> RenameFile(const std::string& from, const std::string& to);

// Deletes the file at `path`.
Result<void> RemoveFile(const std::string& path);

// True when something exists at `path` and it is not a directory.
bool ExistsNotDir(const std::string& path);

// The error text of errno in the form "open PATH: no such file or directory".
Error ErrnoError(std::string_view op, const std::string& path, int err);

}  // namespace tollgard::util
