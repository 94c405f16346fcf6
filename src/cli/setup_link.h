#pragma once

#include <string>

#include "config/config.h"

namespace tollgard::cli {

// The console's setup page with `token`, as a browser on this host reaches
// the admin listener: "http://HOST:PORT/#/setup?token=TOKEN". A wildcard
// admin_addr (0.0.0.0, ::, empty) becomes 127.0.0.1; an IPv6 address is
// bracketed. The token sits after the "#", so it never reaches a server's or
// a proxy's request log.
std::string SetupLink(const config::Config& cfg, const std::string& token);

}  // namespace tollgard::cli
