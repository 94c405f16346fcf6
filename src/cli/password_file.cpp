/*
 * Writes a generated password as one line; the modes call PreparePasswordFile before they store
 * the new hash, so an unwritable path fails while the admin's row is still unchanged.
 */
#include "cli/password_file.h"

#include "util/fs.h"

namespace tollgard::cli {

util::Result<void> WritePasswordFile(const std::string& path, const std::string& password) {
  TRY_WRAP(util::WriteFile(path, password + "\n", 0600), "写入密码文件失败");
  return {};
}

util::Result<void> PreparePasswordFile(const std::string& path) {
  TRY_WRAP(util::WriteFile(path, "", 0600), "写入密码文件失败");
  return {};
}

}  // namespace tollgard::cli
