#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "service/auth.h"

namespace tollgard::service {

// Checks a presented password or secret against a stored bcrypt hash so that
// a refusal takes as long whether the account exists or not. About 50 ms of
// CPU a call: never on an I/O thread.
class PasswordCheck {
 public:
  using Checker = std::function<bool(std::string_view hash, std::string_view password)>;

  // `checker` is bcrypt verification; tests watch it.
  explicit PasswordCheck(Checker checker = CheckPassword) : checker_(std::move(checker)) {}

  // Whether `password` matches `hash`, the stored hash of the enabled account
  // named (nullopt when there is none). Without one, or with one bcrypt cannot
  // use, the same work is spent on the stand-in hash and the answer is false.
  // A stored hash equal to the stand-in's is refused as well: its password is
  // known.
  bool Verify(std::optional<std::string_view> hash, std::string_view password) const {
    std::string_view against = HashToCheck(hash);
    const bool confirmed = checker_(against, password);
    return confirmed && against != kStandInPasswordHash;
  }

 private:
  Checker checker_;
};

}  // namespace tollgard::service
