// util/crypto.h on Windows: bcrypt through Openwall's crypt_blowfish (the
// same "$2a$"/"$2b$"/"$2y$" hashes libxcrypt makes and verifies on Linux),
// random bytes, SHA-256 and HMAC through CNG.
#include "util/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "crypt_blowfish.h"
}

#include "util/crypto_backend.h"

namespace tollgard::util {
namespace {

constexpr std::string_view kSettingPrefix = "$2a$10$";
constexpr std::size_t kSaltBytes = 16;

[[noreturn]] void DieRandom(const std::string& reason) {
  std::fprintf(stdout, "生成随机数失败: %s\n", reason.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string StatusText(const char* call, NTSTATUS status) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s failed: 0x%08lx", call, static_cast<unsigned long>(status));
  return buf;
}

// bcrypt's own base-64 (not RFC 4648's): 16 salt bytes become 22 characters.
std::string BcryptBase64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned c1 = data[i];
    out.push_back(kAlphabet[c1 >> 2]);
    c1 = (c1 & 0x03) << 4;
    if (i + 1 >= size) {
      out.push_back(kAlphabet[c1]);
      break;
    }
    unsigned c2 = data[i + 1];
    out.push_back(kAlphabet[c1 | (c2 >> 4)]);
    c1 = (c2 & 0x0f) << 2;
    if (i + 2 >= size) {
      out.push_back(kAlphabet[c1]);
      break;
    }
    c2 = data[i + 2];
    out.push_back(kAlphabet[c1 | (c2 >> 6)]);
    out.push_back(kAlphabet[c2 & 0x3f]);
  }
  return out;
}

// crypt_blowfish's answer for `password` under `setting` (a full hash or a
// salt setting); nullptr when it refuses the setting, with errno set.
const char* Blowfish(const std::string& password, const std::string& setting, std::array<char, 64>& out) {
  return php_crypt_blowfish_rn(password.c_str(), setting.c_str(), out.data(), static_cast<int>(out.size()));
}

// A CNG algorithm provider opened once for the process; CNG allows one
// handle to serve every thread.
class Provider {
 public:
  explicit Provider(ULONG flags) {
    NTSTATUS status = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, flags);
    if (!BCRYPT_SUCCESS(status)) {
      std::fprintf(stderr, "%s\n", StatusText("BCryptOpenAlgorithmProvider", status).c_str());
      std::abort();
    }
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// SHA-256 of `data`, keyed (HMAC) when `hmac` is set. Cannot fail with a
// valid provider and sizes below 4 GiB; a failure stops the process.
std::string Digest(bool hmac, std::string_view key, std::string_view data) {
  static const Provider plain(0);
  static const Provider keyed(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  BCRYPT_HASH_HANDLE hash = nullptr;
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  NTSTATUS status = BCryptCreateHash(hmac ? keyed.get() : plain.get(), &hash, nullptr, 0,
                                     hmac ? secret : nullptr, hmac ? static_cast<ULONG>(key.size()) : 0, 0);
  std::string out(32, '\0');
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                            static_cast<ULONG>(data.size()), 0);
  }
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0);
  }
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!BCRYPT_SUCCESS(status)) {
    std::fprintf(stderr, "%s\n", StatusText("SHA-256", status).c_str());
    std::abort();
  }
  return out;
}

}  // namespace

namespace backend {

void FillRandom(unsigned char* out, std::size_t n) {
  if (n == 0) return;
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) DieRandom(StatusText("BCryptGenRandom", status));
}

Result<std::string> NewBcryptHash(const std::string& password) {
  unsigned char salt[kSaltBytes];
  FillRandom(salt, sizeof salt);
  const std::string setting = std::string(kSettingPrefix) + BcryptBase64(salt, sizeof salt);
  std::array<char, 64> out{};
  errno = 0;
  const char* hash = Blowfish(password, setting, out);
  if (hash == nullptr) return fail(std::string("bcrypt: ") + std::strerror(errno != 0 ? errno : EINVAL));
  return std::string(hash);
}

std::optional<std::string> BcryptUnder(const std::string& password, const std::string& hash) {
  std::array<char, 64> out{};
  const char* computed = Blowfish(password, hash, out);
  if (computed == nullptr) return std::nullopt;
  return std::string(computed);
}

}  // namespace backend

std::string Sha256(std::string_view data) {
  return Digest(false, {}, data);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  return Digest(true, key, data);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones were; volatile keeps
  // the compiler from ending the loop at the first difference.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve(4 * ((data.size() + 2) / 3));
  for (std::size_t i = 0; i < data.size(); i += 3) {
    std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size())
      chunk |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) chunk |= static_cast<unsigned char>(data[i + 2]);
    encoded.push_back(kAlphabet[(chunk >> 18) & 63]);
    encoded.push_back(kAlphabet[(chunk >> 12) & 63]);
    encoded.push_back(i + 1 < data.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
    encoded.push_back(i + 2 < data.size() ? kAlphabet[chunk & 63] : '=');
  }
  return encoded;
}

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

}  // namespace tollgard::util
