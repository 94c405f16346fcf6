#pragma once

#include <string>

#include "config/config.h"

namespace tollgard::cli {

// Each mode writes out the carried frps first, then does its work, and returns
// the process exit status.

// Serves the admin and plugin listeners until SIGINT or SIGTERM.
int runServer(config::Config& cfg);

// Prepares a fresh installation: configuration file, database, first admin, frps file.
// `config_path` is the -c value: the configuration is written there when nothing exists.
int runInit(config::Config& cfg, const std::string& config_path, const std::string& admin_user,
            const std::string& admin_password);

// Prints the frps configuration the stored settings produce.
int printFrpsConfig(config::Config& cfg);

}  // namespace tollgard::cli
