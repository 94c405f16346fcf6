#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/clock.h"
#include "service/token_table.h"

namespace tollgard::service {

// A logged-in administrator.
struct adminSession {
  std::string Token;  // 48 hex digits; the session cookie's value
  std::string CSRF;   // 32 hex digits, fixed for the session's life
  std::int64_t AdminID = 0;
  std::string Username;
  std::chrono::system_clock::time_point Expires;  // never extended
};

// The admin sessions of this process, in memory only. Thread-safe. Expired
// sessions are removed when presented and swept at most once a minute on any
// call; an admin holds at most kMostPerAdmin sessions.
class AdminSessions {
 public:
  // Starting one more ends the admin's oldest session.
  static constexpr std::size_t kMostPerAdmin = 32;

  // Sessions last `ttlHours` hours (session_ttl_hours; zero or less means 24).
  explicit AdminSessions(std::int64_t ttlHours, WallClock now = std::chrono::system_clock::now);

  // A new stored session for admin `adminID` named `username`, with fresh
  // random token and CSRF values.
  adminSession Start(std::int64_t adminID, std::string username);
  // The live session under `token`, or none.
  std::optional<adminSession> Find(const std::string& token);
  // Ends the session under `token`, if any.
  void End(const std::string& token);
  // Ends every session of admin `adminID` except the one under `keep`.
  void EndOthers(std::int64_t adminID, std::string_view keep);
  // Sessions held, expired ones not yet swept included.
  std::size_t Count() const { return table_.Size(); }

 private:
  WallClock now_;
  std::chrono::hours lifetime_;
  TokenTable<adminSession, &adminSession::AdminID> table_;
};

}  // namespace tollgard::service
