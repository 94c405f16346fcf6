#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace tollgard::cli {

// Each mode returns the process exit status. run, init and gen-frps-config
// write out the carried frps first.

// Serves the admin and plugin listeners until SIGINT or SIGTERM.
int runServer(config::Config& cfg);

// Prepares a fresh installation: configuration file, database, first admin, frps file.
// `config_path` is the -c value: the configuration is written there when nothing exists.
// A generated password is printed, or written to `password_file` when one is
// given (created 0600 or truncated; its owner sees it, the package manager's
// log does not).
int runInit(config::Config& cfg, const std::string& config_path, const std::string& admin_user,
            const std::string& admin_password, const std::string& password_file);

// Prints the frps configuration the stored settings produce.
int printFrpsConfig(config::Config& cfg);

// Sets the password of the existing admin `user` to `password`, or to a
// generated one when `password` is empty, printed or written to
// `password_file` as for init. Unknown admin, a missing database, a refused
// password or a password file that cannot be written: status 1.
int setAdminPassword(const config::Config& cfg, const std::string& user, const std::string& password,
                     const std::string& password_file);

// Copies the database to the one path in `args` through SQLite's online
// backup, consistent even while the server writes. An existing file there is
// left alone (status 1).
int backupDatabase(const config::Config& cfg, const std::vector<std::string>& args);

// Prints each finding about the configuration and the installation it
// describes; status 1 when any is an error. Writes nothing.
int checkInstallation(const config::Config& cfg);

}  // namespace tollgard::cli
