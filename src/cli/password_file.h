#pragma once

#include <string>

#include "util/error.h"

namespace tollgard::cli {

// A generated admin password written to a file (-admin-password-file) rather
// than printed, so that it stays out of logs that keep standard output (the
// package manager's). The file is created with mode 0600 or truncated in
// place (its owner and mode kept), so a caller may prepare it for another
// user. Errors: "写入密码文件失败: open FILE: ...".
util::Result<void> WritePasswordFile(const std::string& path, const std::string& password);

// Checks that the file can be written, before a password is made that no one
// would then see (truncates it).
util::Result<void> PreparePasswordFile(const std::string& path);

}  // namespace tollgard::cli
