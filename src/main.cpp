// tollgard-web: the management back end of an frps server.
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "cli/checked_config.h"
#include "cli/modes.h"
#include "cli/options.h"
#include "config/config.h"
#include "platform/packaged_config.h"
#include "util/log.h"
#include "util/memory.h"
#include "version/version.h"

using namespace tollgard;

namespace {

// The modes that load the configuration; "version" and "help" need none.
bool IsKnownMode(const std::string& mode) {
  for (const char* known : {"run", "init", "gen-frps-config", "admin-password", "backup", "check"}) {
    if (mode == known) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The database, its journal, the log and frps's files hold secrets: whatever
  // this process creates is its owner's alone.
  ::umask(077);
#ifdef _WIN32
  // Messages and the log are UTF-8 (Chinese): the console is told so.
  ::SetConsoleOutputCP(CP_UTF8);
#endif
  util::TuneAllocator();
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
  if (line.mode == "help") {
    std::fputs(cli::UsageText().c_str(), stdout);
    return 0;
  }

  // Without -c, check looks for the installed package's file when the working directory has none.
  const std::string config_path =
      line.mode == "check" ? cli::ConfigPathToCheck(line, platform::PackagedConfigPath()) : line.config_path;
  auto loaded = config::Load(config_path);
  if (!loaded) {
    std::printf("%s\n", loaded.error().message().c_str());
    return 1;
  }
  config::Config& cfg = *loaded;
  // Before the log is set up: a mistyped mode must not create the log's directory.
  if (!IsKnownMode(line.mode)) {
    std::printf("未知模式: %s（可选 run/init/gen-frps-config/admin-password/backup/check/version/help）\n",
                line.mode.c_str());
    std::fflush(stdout);
    return 1;
  }
  // Checking reports on the installation without touching it.
  if (line.mode == "check") return cli::checkInstallation(cfg);
  util::log::Setup(cfg.LogFile);

  if (line.mode == "run") return cli::runServer(cfg);
  if (line.mode == "init")
    return cli::runInit(cfg, line.config_path, line.admin_user, line.admin_password,
                        line.admin_password_file);
  if (line.mode == "gen-frps-config") return cli::printFrpsConfig(cfg);
  if (line.mode == "admin-password")
    return cli::setAdminPassword(cfg, line.admin_user, line.admin_password, line.admin_password_file);
  return cli::backupDatabase(cfg, line.args);
}
