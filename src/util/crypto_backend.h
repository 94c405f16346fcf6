#pragma once

// What each platform gives util/crypto.cpp: its random source and its bcrypt
// (util/posix/crypto.cpp: OpenSSL and libxcrypt; util/windows/crypto.cpp: CNG
// and crypt_blowfish).

#include <cstddef>
#include <optional>
#include <string>

#include "util/error.h"

namespace tollgard::util::backend {

// Fills `out` with `n` bytes of the system's secure random source. Stops the
// process with "生成随机数失败: <reason>" when the source fails.
void FillRandom(unsigned char* out, std::size_t n);

// A new "$2a$10$" hash of `password` (at most 72 bytes, no NUL) under a fresh
// salt; fails with "bcrypt: <reason>".
Result<std::string> NewBcryptHash(const std::string& password);

// bcrypt of `password` under the salt and cost of `hash`; none when bcrypt
// refuses `hash`.
std::optional<std::string> BcryptUnder(const std::string& password, const std::string& hash);

}  // namespace tollgard::util::backend
