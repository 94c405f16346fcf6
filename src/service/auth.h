#pragma once

// Password hashing shared by admin accounts and client secrets.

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

}  // namespace tollgard::service
