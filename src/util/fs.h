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

// Writes `data` to the temporary file `path` (created or truncated, then given
// exactly `mode`) and flushes it to the disk. On failure the file is removed,
// so that no partial temporary stays behind.
Result<void> WriteTempFile(const std::string& path, std::string_view data, unsigned mode);

// Replaces `path` with a file holding `data` (exactly `mode`), written first to
// `path`.tmp and then renamed: `path` holds either its old content or all of
// `data`, whatever fails (a full disk, a crash), and no temporary stays behind.
Result<void> ReplaceFile(const std::string& path, std::string_view data, unsigned mode);

// Takes every permission of group and others away from what exists at `path`;
// nothing there is fine.
Result<void> RestrictToOwner(const std::string& path);
// The same for a folder that is plainly this process's own: one of another
// user, or a shared one with the sticky bit (/tmp), keeps its mode.
Result<void> RestrictOwnDirToOwner(const std::string& dir);

// The whole content of `path`.
Result<std::string> ReadFile(const std::string& path);

// Moves `from` to `to`, replacing an existing file at `to`.
Result<void> RenameFile(const std::string& from, const std::string& to);

// Writes what the file at `path` holds through to the disk.
Result<void> SyncFile(const std::string& path);

// Deletes the file at `path`.
Result<void> RemoveFile(const std::string& path);

// True when something exists at `path` and it is not a directory.
bool ExistsNotDir(const std::string& path);

// The error text of errno in the form "open PATH: no such file or directory".
Error ErrnoError(std::string_view op, const std::string& path, int err);

}  // namespace tollgard::util
