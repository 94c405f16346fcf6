// tollgard-agent.toml: the keys, the paths resolved against the file's
// folder, and the errors that stop the agent.
#include "agent/agent_config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::agent {
namespace {

using tollgard::testing::TempDir;

constexpr char kComplete[] =
    "server_url = \"https://tollgard.example:7001/\"\n"
    "client_id = \" cli_0123456789ab \"\n"
    "client_key = \"sk_secret\"\n";

TEST(AgentConfig, ReadsTheKeysAndResolvesPathsAgainstTheFile) {
  TempDir dir;
  const std::string path = dir / "tollgard-agent.toml";
  ASSERT_TRUE(util::WriteFile(path,
                              std::string(kComplete) +
                                  "frpc_bin = \"bin/frpc\"\nstate_dir = \"st\"\nreport_interval_ms = 250\n"
                                  "Retry_Interval_MS = 500\nbogus = 1\n",
                              0600));
  auto cfg = LoadAgentConfig(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ServerURL, "https://tollgard.example:7001");
  EXPECT_EQ(cfg->ClientID, "cli_0123456789ab");
  EXPECT_EQ(cfg->ClientKey, "sk_secret");
  // A relative path with a folder in it is joined to the configuration file's folder, not to the
  // working directory.
  EXPECT_EQ(cfg->FrpcBin, dir / "bin/frpc");
  // The file sets no frpc_config_path, so this is the default name, placed in the same folder.
  EXPECT_EQ(cfg->FrpcConfigPath, dir / "frpc.toml");
  EXPECT_EQ(cfg->StateDir, dir / "st");
  EXPECT_EQ(cfg->Timings.reportInterval, std::chrono::milliseconds(250));
  // The key was written as Retry_Interval_MS: its case does not matter.
  EXPECT_EQ(cfg->Timings.retryInterval, std::chrono::milliseconds(500));
  // Not set in the file, so this is the default.
  EXPECT_EQ(cfg->Timings.backoffMax, std::chrono::seconds(60));
  // An unknown key does not fail the load; its name is kept in this list instead.
  EXPECT_EQ(cfg->UnknownKeys, std::vector<std::string>{"bogus"});
  EXPECT_FALSE(cfg->ReadableByOthers);
}

TEST(AgentConfig, FrpcOnThePathByDefault) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFile(dir / "a.toml", kComplete, 0644));
  auto cfg = LoadAgentConfig(dir / "a.toml");
  ASSERT_TRUE(cfg) << cfg.error().message();
  // Without frpc_bin the bare name stays as it is, not joined to the file's folder as "bin/frpc"
  // is above.
  EXPECT_EQ(cfg->FrpcBin, "frpc");
  EXPECT_EQ(cfg->Timings.reportInterval, std::chrono::seconds(30));
  // Mode 0644 lets group and others read the file; with 0600 above the flag is false.
  EXPECT_TRUE(cfg->ReadableByOthers);
}

// Each row must fail with its own message. A server_url of blanks counts as missing, and an
// interval of 0 is refused although it is a valid integer.
TEST(AgentConfig, RefusesWhatCannotWork) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"no client_key", "server_url = \"http://h\"\nclient_id = \"c\"\n", "缺少配置项 client_key"},
      {"blank server_url", "server_url = \"  \"\nclient_id = \"c\"\nclient_key = \"k\"\n",
       "缺少配置项 server_url"},
      {"no scheme", "server_url = \"h:7001\"\nclient_id = \"c\"\nclient_key = \"k\"\n",
       "server_url 无效: h:7001（应以 http:// 或 https:// 开头）"},
      {"wrong type", std::string(kComplete) + "state_dir = 5\n",
       "解析配置文件失败: 第 4 行配置项 state_dir 类型错误: toml: line 4 (last key \"state_dir\"): "
       "incompatible "
       "types: TOML value has type "
       "integer; "
       "destination has type string"},
      {"zero interval", std::string(kComplete) + "backoff_max_ms = 0\n",
       "解析配置文件失败: backoff_max_ms 必须大于 0"},
      {"malformed", "server_url = \n", "解析配置文件失败: 第 1 行第 14 列不是合法的 TOML: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(util::WriteFile(dir / "a.toml", c.text, 0600));
    auto cfg = LoadAgentConfig(dir / "a.toml");
    ASSERT_FALSE(cfg) << c.what;
    // Only the start is compared, because the malformed row's message goes on after the part given
    // here. Its column 14 follows from the text: "server_url = " takes 13 characters, so the value
    // is missing at the 14th.
    EXPECT_TRUE(cfg.error().message().starts_with(c.error)) << c.what << ": " << cfg.error().message();
  }
}

TEST(AgentConfig, AMissingFileIsAnError) {
  TempDir dir;
  auto cfg = LoadAgentConfig(dir / "none.toml");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "读取配置文件失败: open " + (dir / "none.toml") + ": no such file or directory");
}

}  // namespace
}  // namespace tollgard::agent
