// Mode run without an admin logs a one-time link to the console's setup
// page, which creates the first admin; after init it logs none.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cli/running_server.h"
#include "cli/setup_link.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::cli {
namespace {

using testing::FreePort;
using testing::RunningServer;
using testing::TempDir;

// Group 1 is the port and group 2 the token of 32 hex digits. The dots and the question mark are
// escaped to match literally.
const std::regex kLinkLine(
    "level=WARN msg=尚无管理员，请在浏览器中打开此链接创建首个管理员（仅可使用一次） "
    "url=\"http://127\\.0\\.0\\.1:(\\d+)/#/setup\\?token=([0-9a-f]{32})\"");

// Writes the configuration only and does not run init, so a server started from it has no admin
// yet. EXPECT is used because a fatal assertion cannot return from a function that has a value to
// give.
std::string WriteConfig(const TempDir& dir, int admin) {
  std::string config = dir / "tollgard-web.toml";
  EXPECT_TRUE(util::WriteFile(config,
                              "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                  "\nplugin_port = " + std::to_string(FreePort()) + "\nfrps_bin = \"" +
                                  FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                              0600));
  return config;
}

TEST(ModeRunSetupLink, WithoutAnAdminTheLoggedLinkCreatesOne) {
  TempDir dir;
  int admin = FreePort();
  std::string config = WriteConfig(dir, admin);
  RunningServer server(config, dir.path(), dir / "out.txt");
  ASSERT_TRUE(testing::WaitHealthy(admin));
  // The server is still running here, so the test relies on the link being logged by the time
  // /healthz answers.
  std::string out = util::ReadFile(dir / "out.txt").value_or("");
  // Refers into `out`, which must stay alive and unchanged while the port and token are read from
  // it.
  std::smatch link;
  ASSERT_TRUE(std::regex_search(out, link, kLinkLine)) << out;
  EXPECT_EQ(link[1].str(), std::to_string(admin));

  // As the setup page sends it from another host: the token is what lets it in.
  const std::vector<std::pair<std::string, std::string>> relayed = {{"X-Forwarded-For", "203.0.113.7"}};
  auto created = testing::Fetch(
      admin, "POST", "/api/admin/setup",
      "{\"token\":\"" + link[2].str() + "\",\"username\":\"root\",\"password\":\"setup-pass-1\"}", relayed);
  EXPECT_EQ(created.status, 200) << created.body;
  // Once the first admin exists, the server reports that setup is no longer needed.
  EXPECT_EQ(testing::Fetch(admin, "GET", "/api/admin/setup").body, "{\"needed\":false}\n");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(ModeRunSetupLink, AfterInitNoLinkIsLogged) {
  TempDir dir;
  int admin = FreePort();
  std::string config = WriteConfig(dir, admin);
  ASSERT_EQ(
      testing::RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", "init-pass-1"}, dir.path())
          .status,
      0);
  RunningServer server(config, dir.path(), dir / "out.txt");
  ASSERT_TRUE(testing::WaitHealthy(admin));
  // The server is stopped before its output is read, so a link logged at any point of the run
  // would be found.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::string out = util::ReadFile(dir / "out.txt").value_or("");
  EXPECT_EQ(out.find("尚无管理员"), std::string::npos) << out;
  // Looks for the address as well as the message, so a link logged with other wording would still
  // be noticed.
  EXPECT_EQ(out.find("#/setup"), std::string::npos) << out;
}

struct LinkCase {
  std::string addr;
  std::string link;
};

TEST(SetupLinkTest, ALinkABrowserOnThisHostOpens) {
  const std::vector<LinkCase> cases = {
      {"0.0.0.0", "http://127.0.0.1:7001/#/setup?token=t0"},
      {"", "http://127.0.0.1:7001/#/setup?token=t0"},
      {"::", "http://127.0.0.1:7001/#/setup?token=t0"},
      {"192.0.2.10", "http://192.0.2.10:7001/#/setup?token=t0"},
      {"::1", "http://[::1]:7001/#/setup?token=t0"},
  };
  for (const LinkCase& c : cases) {
    // Built afresh for each case, so only the address differs between them.
    config::Config cfg = config::Default();
    cfg.AdminAddr = c.addr;
    cfg.AdminPort = 7001;
    EXPECT_EQ(SetupLink(cfg, "t0"), c.link) << c.addr;
  }
}

}  // namespace
}  // namespace tollgard::cli
