#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tollgard::httpapi {

// A logged-in administrator, stored under its Token in Server::adminSessions.
struct adminSession {
  std::string Token;  // 48 hex digits; the session cookie's value
  std::string CSRF;   // 32 hex digits, fixed for the session's life
  std::int64_t AdminID = 0;
  std::string Username;
  std::chrono::system_clock::time_point Expires;  // never extended
};

// An authenticated agent, stored under its Token in Server::clientSessions.
struct clientSession {
  std::string Token;
  std::string ClientID;   // the client's client_id at issue
  std::int64_t DBID = 0;  // the client's row id
  std::chrono::system_clock::time_point Expires;
};

}  // namespace tollgard::httpapi
