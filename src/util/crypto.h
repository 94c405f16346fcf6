#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollgard::util {

// bcrypt at cost 10 ("$2a$10$..."). Refuses passwords over 72 bytes with
// "bcrypt: password length exceeds 72 bytes": the algorithm would silently
// ignore the rest. CPU-heavy (about 50 ms): never call it on an I/O thread.
Result<std::string> HashPassword(std::string_view password);

// Verifies a "$2a$", "$2b$" or "$2y$" hash in constant time. A malformed hash is false.
bool CheckPassword(std::string_view hash, std::string_view password);

// Whether `hash` has the form CheckPassword verifies against (60 characters,
// "$2a$", "$2b$" or "$2y$"); a check against anything else fails at once.
bool IsBcryptHash(std::string_view hash);

// n random bytes from the system's secure source as 2n lower-case hex digits.
// Stops the process with "生成随机数失败: %v" if the source fails.
std::string RandomHex(std::size_t n);

// Raw SHA-256 digest (32 bytes) of `data`.
std::string Sha256(std::string_view data);

// Raw HMAC-SHA-256 (32 bytes) of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);
// Compares in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Standard base64 (RFC 4648, with "=" padding) of `data`.
std::string Base64(std::string_view data);

// The value of an HTTP Basic "Authorization" field: "Basic " and the base64 of
// "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace tollgard::util
