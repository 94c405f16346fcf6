// Password hashing and the first administrator.
#include "service/auth.h"

#include "service/service.h"
#include "util/crypto.h"

namespace tollgard::service {

util::Result<std::string> HashPassword(std::string_view password) {
  return util::HashPassword(password);
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  return util::CheckPassword(hash, password);
}

std::string_view HashToCheck(std::optional<std::string_view> stored) {
  if (stored && util::IsBcryptHash(*stored)) return *stored;
  return kStandInPasswordHash;
}

Result<EnsuredAdmin> Service::EnsureAdmin(const std::string& username) {
  if (TRY(Store.CountAdmins()) > 0) return EnsuredAdmin{};
  std::string password = "tollgard_" + util::RandomHex(6);
  std::string hash = TRY(HashPassword(password));
  // The name is used as given: the name rules are for clients and proxies.
  TRY(Store.CreateAdmin(username, hash, "admin"));
  return EnsuredAdmin{password, true};
}

}  // namespace tollgard::service
