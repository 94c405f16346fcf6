#pragma once

#include <string>

#include "cli/options.h"

namespace tollgard::cli {

// The configuration file mode check reads: the -c value when one was given;
// otherwise the default (./tollgard-web.toml) when it exists, else `packaged`
// (the installed package's file) when that exists, else the default again
// (then checked as the built-in defaults). So `check` on a packaged host
// checks the file the service runs with.
std::string ConfigPathToCheck(const CommandLine& line, const std::string& packaged);

}  // namespace tollgard::cli
