#pragma once

#include <mutex>
#include <string>

namespace tollgard::agent {

// The agent's current token, shared by the control loop (which
// authenticates) and the report loop (which may find it refused).
// Thread-safe.
class AgentSession {
 public:
  void Set(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  // Empty when there is none.
  std::string Token() const {
    std::lock_guard lock(mu_);
    return token_;
  }
  // `token` was refused: forgotten unless a newer one replaced it already.
  void Refused(const std::string& token) {
    std::lock_guard lock(mu_);
    if (token_ == token) token_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string token_;
};

}  // namespace tollgard::agent
