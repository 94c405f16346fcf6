// Temporary: the modes are assembled in the application layer, which is under construction.
#include <cstdio>

#include "cli/modes.h"

namespace tollgard::cli {

int runServer(config::Config&) {
  std::printf("run: not built yet\n");
  return 1;
}
int runInit(config::Config&, const std::string&, const std::string&) {
  std::printf("init: not built yet\n");
  return 1;
}
int printFrpsConfig(config::Config&) {
  std::printf("gen-frps-config: not built yet\n");
  return 1;
}

}  // namespace tollgard::cli
