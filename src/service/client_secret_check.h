#pragma once

#include <string_view>

#include "service/password_check.h"
#include "service/secret_memory.h"
#include "store/records.h"

namespace tollgard::service {

// Checks a client secret presented by frpc or an agent: a secret confirmed
// before against the same stored hash is recalled, any other check is
// bcrypt's (and is then remembered when it confirms).
class ClientSecretCheck {
 public:
  ClientSecretCheck(const PasswordCheck& passwords, SecretMemory& memory)
      : passwords_(passwords), memory_(memory) {}

  // Whether `secret` is the secret of `client`, the enabled client named
  // (null when there is none: the same bcrypt work is spent and the answer is
  // false).
  bool Verify(const store::Client* client, std::string_view secret) const {
    if (client == nullptr) return passwords_.Verify(std::nullopt, secret);
    if (memory_.Recall(client->ID, client->SecretHash, secret)) return true;
    if (!passwords_.Verify(client->SecretHash, secret)) return false;
    memory_.Remember(client->ID, client->SecretHash, secret);
    return true;
  }

 private:
  const PasswordCheck& passwords_;
  SecretMemory& memory_;
};

}  // namespace tollgard::service
