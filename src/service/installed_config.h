#pragma once

// What the frps file in place and the frps executable say, without a Service:
// the start-up check of the server and the `check` mode share these.

#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace tollgard::service {

// plugin_addr:plugin_port, as the rendered file gives it to frps.
std::string PluginAddress(const config::Config& cfg);

// The addr of the plug-in named "tollgard" in frps's file text; none when the
// text is no TOML or names no such plug-in.
std::optional<std::string> InstalledPluginAddr(const std::string& text);

// Whether the "tollgard" plug-in of frps's file text has frps ask about user
// connections (NewUserConn in its ops); false when the text names no such plug-in.
bool InstalledPluginChecksUsers(const std::string& text);

// The frps executable `bin` names (empty: "frps"): looked up on PATH, then
// beside this executable. Fails when neither has it.
util::Result<std::string> FindFrps(const std::string& bin);

}  // namespace tollgard::service
