/*
 * Checks what saving frps settings leaves behind at each stage: merging the input into the stored
 * settings, validating, rendering TOML, having the text checked, installing the file, restarting
 * frps and storing the result. The fixture seeds the settings and adds two clients, so a failure
 * is located by comparing the file, the stored map and the clients' ConfigVersion with the
 * starting state. The last test calls mergeFrpsSettings alone, without a service or store.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scoped_env.h"
#include "service/frps_fixture.h"

namespace tollgard::service {
namespace {

using tollgard::testing::ScopedEnv;

class FrpsSaveTest : public FrpsServiceTest {
 protected:
  void SetUp() override {
    FrpsServiceTest::SetUp();
    stored = SeededSettings();
    first = AddClient("c1");
    second = AddClient("c2");
  }

  std::int64_t version(std::int64_t id) { return st->GetClientByID(id).value().ConfigVersion; }

  FrpsSettings stored;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

TEST_F(FrpsSaveTest, MergesAppliesStoresAndRaisesEveryConfigVersion) {
  // A blank secret means "keep the stored one", so neither the token nor the password may change
  // here. Other known keys are trimmed, and the unknown key is dropped without failing the save.
  FrpsSaveOutcome saved = svc->SaveFrpsSettings({{"frps.token", "   "},
                                                 {"frps.dashboard_password", ""},
                                                 {"frps.log_level", "  debug \t"},
                                                 {"frps.bind_port", " 7443 "},
                                                 {"frps.subdomain_host", ""},
                                                 {"frps.not_a_setting", "x"}});
  ASSERT_TRUE(saved.result) << saved.result.error().message();

  FrpsSettings expected = stored;
  expected["frps.log_level"] = "debug";
  expected["frps.bind_port"] = "7443";
  EXPECT_EQ(svc->GetFrpsSettings().value(), expected);
  EXPECT_FALSE(st->GetSettings().value().contains("frps.not_a_setting"));
  EXPECT_EQ(saved.content, svc->RenderFrpsTOML(expected).value());
  EXPECT_EQ(ReadText(cfg.FrpsConfigPath), saved.content);
  // Versions start at 1 and go up by one per successful save, so the second save below gives 3.
  EXPECT_EQ(version(first), 2);
  EXPECT_EQ(version(second), 2);

  // A new secret replaces the stored one, trimmed.
  ASSERT_TRUE(svc->SaveFrpsSettings({{"frps.token", " new-token "}}).result);
  EXPECT_EQ(svc->GetFrpsSettings().value().at("frps.token"), "new-token");
  EXPECT_EQ(version(first), 3);
}

TEST_F(FrpsSaveTest, InvalidInputChangesNothing) {
  // An empty port is no secret and does overwrite the stored value, which validation then rejects.
  // The valid log level in the same input must be lost with it.
  FrpsSaveOutcome saved = svc->SaveFrpsSettings({{"frps.bind_port", ""}, {"frps.log_level", "debug"}});
  ASSERT_FALSE(saved.result);
  EXPECT_EQ(saved.result.error().message(), "frps 控制端口必须在 1-65535 之间");
  EXPECT_EQ(saved.content, "");
  EXPECT_FALSE(std::filesystem::exists(cfg.FrpsConfigPath));
  EXPECT_EQ(svc->GetFrpsSettings().value(), stored);
  EXPECT_EQ(version(first), 1);
}

TEST_F(FrpsSaveTest, ARefusedFileReturnsItsTextAndStoresNothing) {
  // With this variable set, the check exits with status 1 and prints the value, which reappears at
  // the end of the error message.
  ScopedEnv refuse("FRPS_STANDIN_REFUSE", "no");
  FrpsSaveOutcome saved = svc->SaveFrpsSettings({{"frps.log_level", "debug"}});
  ASSERT_FALSE(saved.result);
  EXPECT_EQ(saved.result.error().message(), "frps 配置校验失败: exit status 1, 输出: no");
  FrpsSettings attempted = stored;
  attempted["frps.log_level"] = "debug";
  EXPECT_EQ(saved.content, svc->RenderFrpsTOML(attempted).value());
  EXPECT_EQ(svc->GetFrpsSettings().value(), stored);
  EXPECT_EQ(version(first), 1);
}

TEST_F(FrpsSaveTest, AFailedRestartLeavesTheFileInstalledAndTheSettingsAsTheyWere) {
  // An unknown mode fails at the restart, after the file is written but before the settings are
  // stored.
  cfg.FrpsRestart = "reboot";
  FrpsSaveOutcome saved = svc->SaveFrpsSettings({{"frps.log_level", "warn"}});
  ASSERT_FALSE(saved.result);
  EXPECT_EQ(saved.result.error().message(), "未知 frps_restart_mode: reboot");
  EXPECT_EQ(ReadText(cfg.FrpsConfigPath), saved.content);
  EXPECT_EQ(svc->GetFrpsSettings().value(), stored);
}

TEST(FrpsMerge, TrimsKnownKeysAndKeepsEmptySecrets) {
  FrpsSettings target = {{"frps.token", "tok"},
                         {"frps.dashboard_password", "pw"},
                         {"frps.log_level", "info"},
                         {"frps.subdomain_host", "old.example.com"}};
  // U+3000, the ideographic space, counts as blank too, so the token stays, while a blank
  // subdomain_host is cleared.
  mergeFrpsSettings(target, {{"frps.token", "\u3000"},
                             {"frps.dashboard_password", " new-pw "},
                             {"frps.subdomain_host", "  "},
                             {"frps.bogus", "x"}});
  EXPECT_EQ(target, (FrpsSettings{{"frps.token", "tok"},
                                  {"frps.dashboard_password", "new-pw"},
                                  {"frps.log_level", "info"},
                                  {"frps.subdomain_host", ""}}));
}

}  // namespace
}  // namespace tollgard::service
