// util/crypto.h's platform part everywhere but Windows: OpenSSL and libxcrypt.
#include "util/crypto.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/crypto_backend.h"

namespace tollgard::util {
namespace {

// The base-2 logarithm of the rounds: 10 means 1024. It applies to new hashes; BcryptUnder takes
// the cost from the hash it is given.
constexpr int kBcryptCost = 10;

// Ends the process, so that no caller goes on with a buffer that was not filled.
[[noreturn]] void DieRandom(const std::string& reason) {
  std::fprintf(stdout, "生成随机数失败: %s\n", reason.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Takes the oldest entry off OpenSSL's error queue, with a fixed text for when the queue is empty.
std::string OpensslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "RAND_bytes failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

namespace backend {

// Returns only once out is filled; a length of 0 touches nothing.
void FillRandom(unsigned char* out, std::size_t n) {
  if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) DieRandom(OpensslError());
}

// Fresh random bytes become the salt: crypt_gensalt_rn encodes them with prefix and cost into a
// setting string, and crypt_rn hashes the password under it. The result carries the setting in
// front, so it can be checked later without storing the salt apart.
Result<std::string> NewBcryptHash(const std::string& password) {
  unsigned char entropy[16];
  FillRandom(entropy, sizeof entropy);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kBcryptCost, reinterpret_cast<const char*>(entropy), sizeof entropy, setting,
                       sizeof setting) == nullptr) {
    return fail(std::string("bcrypt: ") + std::strerror(errno));
  }
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
  // libxcrypt reports failure either as null or as a string starting with '*', which is not a
  // valid hash.
  if (out == nullptr || out[0] == '*') return fail(std::string("bcrypt: ") + std::strerror(errno));
  return std::string(out);
}

// Hashes password with the salt and cost read from hash; the password matches when the result
// equals hash, a comparison left to the caller. None when hash cannot be used as a setting.
std::optional<std::string> BcryptUnder(const std::string& password, const std::string& hash) {
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace backend

// The digest is 32 raw bytes, not hex.
std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

// The time taken does not depend on where the contents differ, though unequal lengths return at
// once.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Base64(std::string_view data) {
  // Each started group of 3 bytes gives 4 characters, padding included: 4 bytes give 4 * (6 / 3) =
  // 8. EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own.
  std::string encoded(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return encoded;
}

// The receiver splits at the first colon, so user must not contain one.
std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

}  // namespace tollgard::util
