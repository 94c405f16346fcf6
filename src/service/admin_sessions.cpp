/*
 * Creates admin sessions with random tokens and a fixed expiry, and leaves lookup, removal and the
 * per-admin limit to a token table.
 */
#include "service/admin_sessions.h"

#include <utility>

#include "util/crypto.h"

namespace tollgard::service {

// Members initialize in declaration order, so now_ takes its copy of the clock before table_ moves
// from it. A ttlHours of 0 or -5 gives 24 hours.
AdminSessions::AdminSessions(std::int64_t ttlHours, WallClock now)
    : now_(now), lifetime_(ttlHours > 0 ? ttlHours : 24), table_(std::move(now), kMostPerAdmin) {}

adminSession AdminSessions::Start(std::int64_t adminID, std::string username) {
  adminSession s{
      .Token = util::RandomHex(24),
      .CSRF = util::RandomHex(16),
      .AdminID = adminID,
      .Username = std::move(username),
      .Expires = now_() + lifetime_,
  };
  table_.Insert(s);
  return s;
}

std::optional<adminSession> AdminSessions::Find(const std::string& token) {
  return table_.Find(token);
}

void AdminSessions::End(const std::string& token) {
  table_.Erase(token);
}

void AdminSessions::EndOthers(std::int64_t adminID, std::string_view keep) {
  table_.EraseOwner(adminID, keep);
}

}  // namespace tollgard::service
