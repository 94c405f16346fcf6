#include "cli/setup_link.h"

namespace tollgard::cli {

std::string SetupLink(const config::Config& cfg, const std::string& token) {
  std::string host = cfg.AdminAddr;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(cfg.AdminPort) + "/#/setup?token=" + token;
}

}  // namespace tollgard::cli
