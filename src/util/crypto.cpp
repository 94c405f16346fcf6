// The part of util/crypto.h that is the same on every platform; the random
// source, bcrypt and the digests are each platform's own.
#include "util/crypto.h"

#include <vector>

#include "util/crypto_backend.h"
#include "util/text.h"

namespace tollgard::util {
namespace {

constexpr std::size_t kMaxBcryptBytes = 72;

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxBcryptBytes) return fail("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos) return fail("bcrypt: password contains a NUL byte");
  return backend::NewBcryptHash(std::string(password));
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (!IsBcryptHash(hash)) return false;
  if (password.find('\0') != std::string_view::npos) return false;
  // bcrypt would ignore the rest; a hash can never have been made from a longer password.
  if (password.size() > kMaxBcryptBytes) return false;
  std::optional<std::string> computed = backend::BcryptUnder(std::string(password), std::string(hash));
  return computed && ConstantTimeEqual(*computed, hash);
}

bool IsBcryptHash(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

std::string RandomHex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  backend::FillRandom(bytes.data(), n);
  return LowerHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

}  // namespace tollgard::util
