/*
 * Returns a stored secret or creates one, preparing and restricting the directory before touching
 * the file. A new password is returned only once it has been written.
 */
#include "agent/admin_password.h"

#include "util/crypto.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::agent {

util::Result<std::string> LoadOrCreateAdminPassword(const std::string& stateDir) {
  TRY(util::MakeDirs(stateDir));
  TRY(util::RestrictOwnDirToOwner(stateDir));
  const std::string file = util::JoinPath(stateDir, "frpc-admin-password");
  if (util::ExistsNotDir(file)) {
    std::string kept = TRY(util::ReadFile(file));
    std::string_view password = util::TrimSpace(kept);
    // A blank file counts as missing and is overwritten below.
    if (!password.empty()) return std::string(password);
  }
  std::string password = util::RandomHex(24);
  TRY(util::ReplaceFile(file, password + "\n", 0600));
  return password;
}

}  // namespace tollgard::agent
