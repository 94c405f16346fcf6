#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace tollgard::config {

// One observation about a loaded configuration.
struct Finding {
  enum class Severity { kOk, kWarning, kError };
  Severity severity;
  std::string text;
};

// The values of `cfg` as the modes will use them: unknown keys, ports, listen
// and public addresses, restart settings, the dashboard address, the session
// life. Looks at nothing outside the record.
std::vector<Finding> CheckValues(const Config& cfg);

// Whether this process may create or write what `cfg` names: the data
// directory and its database, frps's configuration file (written beside
// itself, then renamed) and the log file. Changes nothing on disk.
std::vector<Finding> CheckPaths(const Config& cfg);

}  // namespace tollgard::config
