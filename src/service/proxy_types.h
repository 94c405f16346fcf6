#pragma once

// The frp proxy types and the client permission that allows each: the one
// table behind the console's rule checks and frps's NewProxy decision.

#include <array>
#include <string_view>

#include "store/records.h"

namespace tollgard::service {

struct ProxyType {
  std::string_view Name;         // frp's lower-case type name
  std::string_view Label;        // how messages name it
  bool store::Client::*Allowed;  // the client's permission for it
  bool Managed;                  // the console can hold rules of this type
  bool UsersChecked;             // frps asks the plug-in about each user connection
};

inline constexpr std::array<ProxyType, 6> kProxyTypes{{
    {"tcp", "TCP", &store::Client::AllowTCP, true, true},
    {"udp", "UDP", &store::Client::AllowUDP, true, false},
    {"http", "HTTP", &store::Client::AllowHTTP, true, false},
    {"https", "HTTPS", &store::Client::AllowHTTPS, true, true},
    {"stcp", "STCP", &store::Client::AllowSTCP, false, true},
    {"sudp", "SUDP", &store::Client::AllowSUDP, false, true},
}};

// The entry for the (lower-case) type name, or null for a type frp does not have.
inline const ProxyType* FindProxyType(std::string_view name) {
  for (const auto& t : kProxyTypes) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

// Whether client `c` may register a proxy of the (lower-case) type.
inline bool TypeAllowed(const store::Client& c, std::string_view name) {
  const ProxyType* t = FindProxyType(name);
  return t != nullptr && c.*(t->Allowed);
}

}  // namespace tollgard::service
