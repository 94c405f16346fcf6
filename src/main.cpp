// tollgard-web: the management back end of an frps server.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/options.h"
#include "config/config.h"
#include "util/log.h"
#include "version/version.h"

using namespace tollgard;

int main(int argc, char** argv) {
  // The database, its journal, the log and frps's files hold secrets: whatever
  // this process creates is its owner's alone.
  ::umask(077);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::ParseOutcome parsed = cli::ParseCommandLine(args);
  if (!parsed.proceed) {
    std::fputs(parsed.stderr_text.c_str(), stderr);
    return parsed.exit_status;
  }
  const cli::CommandLine& line = parsed.line;

  if (line.mode == "version") {
    std::printf("%s\n", version::Full().c_str());
    return 0;
  }

  auto loaded = config::Load(line.config_path);
  if (!loaded) {
    std::printf("%s\n", loaded.error().message().c_str());
    return 1;
  }
  config::Config& cfg = *loaded;
  util::log::Setup(cfg.LogFile);

  if (line.mode == "run") return cli::runServer(cfg);
  if (line.mode == "init") return cli::runInit(cfg, line.config_path, line.admin_user, line.admin_password);
  if (line.mode == "gen-frps-config") return cli::printFrpsConfig(cfg);

  std::printf("未知模式: %s（可选 run/init/gen-frps-config/version）\n", line.mode.c_str());
  std::fflush(stdout);
  return 1;
}
