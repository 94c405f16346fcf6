#pragma once

#include <string>

namespace tollgard::platform {

// Where the installed package keeps the configuration file; "" where no
// package puts one (Windows, where the service is registered by hand).
inline std::string PackagedConfigPath() {
#ifdef _WIN32
  return "";
#else
  return "/etc/tollgard-web/tollgard-web.toml";
#endif
}

}  // namespace tollgard::platform
