#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tollgard::service {

// Client secrets confirmed by bcrypt, remembered so that the next check of the
// same secret against the same stored hash costs an HMAC instead of 50 ms of
// CPU (every frpc logs in again after an frps restart). Holds, per client row,
// the stored hash and HMAC-SHA-256 of the secret under a key drawn at random
// for this process: never the secret. This is safe because client secrets are
// generated with far more than 128 bits of entropy; admin passwords, chosen by
// people, are never remembered. A new secret changes the stored hash and so
// stops a remembered one from matching. Thread-safe.
class SecretMemory {
 public:
  SecretMemory();

  // Whether `secret` was confirmed for client `id` against `storedHash`.
  // Compares in constant time.
  bool Recall(std::int64_t id, std::string_view storedHash, std::string_view secret) const;
  // `secret` was just confirmed for client `id` against `storedHash`.
  void Remember(std::int64_t id, std::string_view storedHash, std::string_view secret);
  // Client `id` was deleted, disabled or given a new secret.
  void Forget(std::int64_t id);

 private:
  struct Confirmed {
    std::string storedHash;
    std::string mac;
  };

  const std::string key_;
  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, Confirmed> confirmed_;
};

}  // namespace tollgard::service
