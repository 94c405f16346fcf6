#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "util/error.h"

namespace tollgard::http {

// The caller's address for logs and last-seen records. X-Forwarded-For is a
// claim of the sender, so it counts only when the connection itself comes from
// a loopback address (a reverse proxy on this host): then its first
// comma-separated piece, trimmed. Otherwise the host of the connection's
// remote address (IPv6 without brackets), or the whole remote address when it
// does not split.
std::string clientIP(const Request& req);

// The address a failure throttle counts against. Like clientIP, but from a
// loopback peer the last X-Forwarded-For piece: the one the proxy itself
// added. Earlier pieces are whatever the caller sent, and a throttle keyed on
// them could be escaped by sending a new one each time.
std::string throttleKey(const Request& req);

// True when a reverse proxy on this host (a loopback peer) says the browser
// spoke HTTPS to it (X-Forwarded-Proto: https).
bool forwardedOverHttps(const Request& req);

// True when the connection comes from this host and no reverse proxy relayed
// it: a proxy on this host connects from loopback too, but says whom it
// relays for (X-Forwarded-For, X-Real-IP, Forwarded).
bool fromThisHost(const Request& req);

// True when the Host header names this host by a loopback name: "localhost"
// or a loopback address, with or without a port. A page that a DNS name
// pointing at 127.0.0.1 brings into a browser names that DNS name instead.
bool addressedToThisHost(const Request& req);

// The path parameter `id` as a signed 64-bit decimal (optional sign, digits).
// Errors: `strconv.ParseInt: parsing "x": invalid syntax` or `... value out of range`.
util::Result<std::int64_t> parseID(const Request& req);

// The query parameter `key`, trimmed: 0 when empty or when it holds anything
// but ASCII digits (a sign included); a value past 64 bits gives the largest
// one. Never fails.
std::int64_t parseQueryInt(const Request& req, std::string_view key);

}  // namespace tollgard::http
