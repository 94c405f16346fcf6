// The agent's command line and the errors that stop it before it connects.
#include <gtest/gtest.h>

#include "agent/command_line.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::agent {
namespace {

using tollgard::testing::RunProcess;
using tollgard::testing::TempDir;

// The argument lists leave out the program name. No arguments means mode "run" with
// ./tollgard-agent.toml, and the file can be given as "-c PATH" or "--c=PATH".
TEST(AgentCommandLine, ModesAndTheConfigurationFile) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    std::string config;
    int status;
  } cases[] = {
      {{}, "run", "./tollgard-agent.toml", 0},
      {{"-c", "/etc/a.toml"}, "run", "/etc/a.toml", 0},
      {{"run", "--c=/etc/a.toml"}, "run", "/etc/a.toml", 0},
      {{"version"}, "version", "./tollgard-agent.toml", 0},
      {{"--version"}, "version", "./tollgard-agent.toml", 0},
      {{"-h"}, "help", "./tollgard-agent.toml", 0},
      {{"bogus"}, "bogus", "./tollgard-agent.toml", 2},
      {{"-c"}, "run", "./tollgard-agent.toml", 2},
      {{"-x"}, "run", "./tollgard-agent.toml", 2},
  };
  for (const Case& c : cases) {
    AgentParse p = ParseAgentCommandLine(c.args);
    EXPECT_EQ(p.exitStatus, c.status) << ::testing::PrintToString(c.args);
    // For a refused command line only the status counts, so the mode and config written in the
    // rows with status 2 are never compared.
    if (c.status != 0) continue;
    EXPECT_EQ(p.line.mode, c.mode);
    EXPECT_EQ(p.line.configPath, c.config);
  }
}

// Runs the built binary, so the check covers the exit status as well as the text. The version must
// start with "0.", which ties this test to the major version.
TEST(AgentProcessStart, VersionPrintsAndExits) {
  auto r = RunProcess({TOLLGARD_AGENT_BIN, "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("0.")) << r.out;
}

TEST(AgentProcessStart, ClearErrorsEndWithStatus1) {
  TempDir dir;
  // Has the three required keys, so the rows that append frpc_bin get past the missing key error
  // and fail on frpc itself.
  const std::string complete = "server_url = \"http://127.0.0.1:1\"\nclient_id = \"c\"\nclient_key = \"k\"\n";
  struct Case {
    std::string text;
    std::string output;
  } cases[] = {
      {"server_url = \"http://127.0.0.1:1\"\nclient_id = \"c\"\n", "缺少配置项 client_key"},
      {complete + "frpc_bin = \"no-such-frpc-here\"\n", "找不到 frpc，请安装 frpc 或设置 frpc_bin"},
      {complete + "frpc_bin = \"/bin/false\"\n", "无法运行 frpc"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(util::WriteFile(dir / "a.toml", c.text, 0600));
    auto r = RunProcess({TOLLGARD_AGENT_BIN, "-c", dir / "a.toml"});
    EXPECT_EQ(r.status, 1) << c.text;
    // The message may be on either stream, so both are searched as one text.
    EXPECT_NE((r.out + r.err).find(c.output), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace tollgard::agent
