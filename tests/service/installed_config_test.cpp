// Whether frps's file in place still points frps's plug-in at this process.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/scoped_env.h"
#include "service/frps_fixture.h"

namespace tollgard::service {
namespace {

using tollgard::testing::ScopedEnv;

class InstalledConfigTest : public FrpsServiceTest {
 protected:
  void SetUp() override {
    FrpsServiceTest::SetUp();
    cfg.PluginAddr = "127.0.0.1";
    cfg.PluginPort = 7100;
    ASSERT_TRUE(util::MakeDirs(dir / "data"));
  }

  // frps's file as rendered now, with the plug-in's address replaced by `addr`.
  std::string RenderedPointingAt(const std::string& addr) {
    std::string text = svc->RenderFrpsTOML(SeededSettings()).value();
    std::string line = "addr = \"127.0.0.1:7100\"\n";
    std::size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    return text.replace(at, line.size(), "addr = \"" + addr + "\"\n");
  }
};

TEST_F(InstalledConfigTest, StaleWhenTheFileInPlacePointsThePlugInElsewhere) {
  const std::string plugin =
      "[[httpPlugins]]\nname = \"tollgard\"\naddr = \"127.0.0.1:7100\"\npath = \"/plugin\"\n";
  struct Case {
    const char* what;
    // No file and an empty file differ: nullopt isn't stale, "" is.
    std::optional<std::string> file;  // none: no file
    bool stale;
  };
  // Name and address must both match within one entry: the audit plug-in at the right address is
  // still stale. A correct entry doesn't help when the file around it fails to parse.
  const Case cases[] = {
      {"no file yet", std::nullopt, false},
      {"rendered now", RenderedPointingAt("127.0.0.1:7100"), false},
      {"another port", RenderedPointingAt("127.0.0.1:7200"), true},
      {"another address", RenderedPointingAt("0.0.0.0:7100"), true},
      {"the plug-in alone", plugin, false},
      {"beside another plug-in", "[[httpPlugins]]\nname = \"audit\"\naddr = \"127.0.0.1:9000\"\n" + plugin,
       false},
      {"only another plug-in", "[[httpPlugins]]\nname = \"audit\"\naddr = \"127.0.0.1:7100\"\n", true},
      {"no plug-in", "bindPort = 7000\n", true},
      {"no address", "[[httpPlugins]]\nname = \"tollgard\"\n", true},
      {"an address that is no text", "[[httpPlugins]]\nname = \"tollgard\"\naddr = 7100\n", true},
      {"no TOML", "bindPort = = 7000\n" + plugin, true},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    (void)util::RemoveFile(cfg.FrpsConfigPath);
    if (c.file) {
      ASSERT_TRUE(util::WriteFile(cfg.FrpsConfigPath, *c.file, 0600)) << c.what;
    }
    // One service serves every case, so the check must also clear a mark: "the plug-in alone"
    // comes right after a stale case.
    svc->CheckInstalledFrpsConfig();
    EXPECT_EQ(svc->FrpsConfigStale(), c.stale) << c.what;
  }
}

TEST_F(InstalledConfigTest, ApplyingSettlesItForTheFileNowInPlace) {
  ASSERT_TRUE(util::WriteFile(cfg.FrpsConfigPath, RenderedPointingAt("127.0.0.1:7200"), 0600));
  svc->CheckInstalledFrpsConfig();
  ASSERT_TRUE(svc->FrpsConfigStale());

  auto saved = svc->SaveFrpsSettings({});
  ASSERT_TRUE(saved.result) << saved.result.error().message();
  EXPECT_FALSE(svc->FrpsConfigStale());

  // The apply succeeds and still leaves the mark set, since the mark follows the address in the
  // file, not the outcome of the apply.
  ASSERT_TRUE(svc->ApplyFrpsTOML(RenderedPointingAt("127.0.0.1:7300")));
  EXPECT_TRUE(svc->FrpsConfigStale());

  // A refused file is not put in place: the mark stays as it was.
  {
    ScopedEnv refuse("FRPS_STANDIN_REFUSE", "refused");
    // This file has the right address, so installing it would have cleared the mark; that the mark
    // stays shows the refused file had no effect.
    ASSERT_FALSE(svc->ApplyFrpsTOML(RenderedPointingAt("127.0.0.1:7100")));
  }
  EXPECT_TRUE(svc->FrpsConfigStale());
}

// frps asks about user connections only while some enabled rule limits its
// sources: a rule that gains or loses its list makes the file in place stale
// until the settings are applied again.
TEST_F(InstalledConfigTest, ARuleLimitingItsSourcesNeedsUserConnectionsAsked) {
  SeededSettings();
  auto saved = svc->SaveFrpsSettings({});
  ASSERT_TRUE(saved.result) << saved.result.error().message();
  ASSERT_FALSE(svc->FrpsConfigStale());
  EXPECT_EQ(ReadText(cfg.FrpsConfigPath).find("NewUserConn"), std::string::npos);

  store::Proxy rule = *st->GetProxyByID(AddRule(AddClient("c1"), "c1.ssh", "tcp"));
  rule.AllowedSources = "203.0.113.0/24";
  // Written straight to the store with no new check, so FrpsConfigStale has to take the present
  // rules into account when asked.
  ASSERT_TRUE(st->UpdateProxy(rule));
  EXPECT_TRUE(svc->FrpsConfigStale());

  saved = svc->SaveFrpsSettings({});
  ASSERT_TRUE(saved.result) << saved.result.error().message();
  EXPECT_FALSE(svc->FrpsConfigStale());
  EXPECT_NE(ReadText(cfg.FrpsConfigPath)
                .find(R"(ops = ["Login", "NewProxy", "CloseProxy", "Ping", "NewWorkConn", "NewUserConn"])"),
            std::string::npos);

  // AllowedSources stays filled in; disabling the rule alone makes the file stale, this time
  // because it asks for more than is needed.
  rule.Enabled = false;
  ASSERT_TRUE(st->UpdateProxy(rule));
  EXPECT_TRUE(svc->FrpsConfigStale()) << "no enabled rule limits its sources any more";
}

}  // namespace
}  // namespace tollgard::service
