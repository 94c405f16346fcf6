#pragma once

// Password hashing shared by admin accounts and client secrets.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tollgard::service {

// bcrypt at cost 10 ("$2a$10$...", 60 characters). A password over 72 bytes
// fails with "bcrypt: password length exceeds 72 bytes". About 50 ms of CPU:
// never on an I/O thread.
util::Result<std::string> HashPassword(std::string_view password);

// True exactly when bcrypt verification of `password` against `hash`
// succeeds; a malformed hash is false. About 50 ms of CPU.
bool CheckPassword(std::string_view hash, std::string_view password);

// A bcrypt hash of cost 10 that stands in for an account that is unknown,
// disabled or without a usable hash: a password is checked against it so that
// such a refusal takes as long as a wrong password, and its time does not tell
// which accounts exist. Its password is no secret ("tollgard-stand-in"): the
// caller refuses such an account whatever the check answers.
inline constexpr std::string_view kStandInPasswordHash =
    "$2a$10$zR56yErE1SwECSD1Ng7cBOhLa/uE4SUbkQD/KNaWU0/rESHfYNGGm";

// The hash to check a presented password against: `stored` (the hash of the
// enabled account named, nullopt when there is none) when bcrypt can use it,
// otherwise kStandInPasswordHash.
std::string_view HashToCheck(std::optional<std::string_view> stored);

}  // namespace tollgard::service
