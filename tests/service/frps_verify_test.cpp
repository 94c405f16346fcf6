// What the verification of an applied frps.toml makes of the answers of the
// stand-in, which refuses what real frps 0.70 refuses.

#include <gtest/gtest.h>

#include <algorithm>

#include "service/frps_fixture.h"

namespace tollgard::service {
namespace {

// Renders the default frps.toml once per test, edits single lines of it and hands each variant to
// ApplyFrpsTOML. Editing a rendered file keeps the rest acceptable, so an outcome can be put down
// to the one change. A refusal must give the exact message, and an accepted file must be found at
// cfg.FrpsConfigPath unchanged.
class FrpsVerifyTest : public FrpsServiceTest {
 protected:
  void SetUp() override {
    FrpsServiceTest::SetUp();
    auto rendered = svc->RenderFrpsTOML(SeededSettings());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty
    // rendered_.
    ASSERT_TRUE(rendered) << rendered.error().message();
    rendered_ = *rendered;
  }

  // The rendered file with the line that starts with `prefix` replaced by `line`
  // (removed when `line` is empty).
  std::string WithLine(const std::string& prefix, const std::string& line) const {
    // The leading newline ties the match to the start of a line, so "level = " can't match inside
    // a longer key. The file's very first line can't be found this way.
    std::size_t start = rendered_.find("\n" + prefix);
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value and so need a void
    // function.
    EXPECT_NE(start, std::string::npos) << prefix;
    start += 1;
    std::size_t end = rendered_.find('\n', start) + 1;
    std::string out = rendered_;
    out.replace(start, end - start, line.empty() ? "" : line + "\n");
    return out;
  }

  // The number of the line of the rendered file that starts with `prefix`.
  std::size_t LineOf(const std::string& prefix) const {
    std::size_t at = rendered_.find("\n" + prefix);
    return static_cast<std::size_t>(std::count(rendered_.begin(), rendered_.begin() + at + 1, '\n')) + 1;
  }

  std::string rendered_;
};

TEST_F(FrpsVerifyTest, RefusesWhatFrpsRefusesWithItsFirstLine) {
  const std::string refused = "frps 配置校验失败: exit status 1, 输出: ";
  struct Case {
    std::string name;
    std::string file;
    std::string error;  // empty: verified and installed
  };
  // Takes everything from the plug-in's header to the end of the file, so appending it gives a
  // second [[httpPlugins]] entry.
  const std::string plugin = rendered_.substr(rendered_.find("[[httpPlugins]]"));
  // The unknown top-level key goes before the whole file, because TOML would count a key after a
  // table header as part of that table.
  const Case cases[] = {
      {"the rendered default file", rendered_, ""},
      {"bind port above 65535", WithLine("bindPort = ", "bindPort = 70000"),
       refused + "bindPort: port number 70000 must be in the range 0..65535"},
      {"dashboard port above 65535", WithLine("webServer.port = ", "webServer.port = 70000"),
       refused + "webServer.port: port number 70000 must be in the range 0..65535"},
      {"vhost http port above 65535", WithLine("vhostHTTPPort = ", "vhostHTTPPort = 99999"),
       refused + "vhostHTTPPort: port number 99999 must be in the range 0..65535"},
      {"negative vhost https port", WithLine("vhostHTTPSPort = ", "vhostHTTPSPort = -1"),
       refused + "vhostHTTPSPort: port number -1 must be in the range 0..65535"},
      {"dashboard port 0", WithLine("webServer.port = ", "webServer.port = 0"), ""},
      {"force left out", WithLine("force = ", ""), ""},
      {"force as a string", WithLine("force = ", "force = \"true\""),
       refused + "field \"transport.tls.force\": cannot unmarshal string into bool"},
      {"bind port as a string", WithLine("bindPort = ", "bindPort = \"7000\""),
       refused + "field \"bindPort\": cannot unmarshal string into int"},
      {"unknown log level", WithLine("level = ", "level = \"verbose\""),
       refused + "invalid log level, optional values are [trace debug info warn error]"},
      {"negative log days", WithLine("maxDays = ", "maxDays = -1"), ""},
      {"unknown top-level key", "unknownKey = 1\n" + rendered_,
       refused + "json: unknown field \"unknownKey\""},
      {"unknown key in a table", WithLine("maxDays = ", "maxDays = 3\ncolour = true"),
       refused + "json: unknown field \"colour\""},
      {"unknown plugin op", WithLine("ops = ", "ops = [\"Login\", \"Bogus\"]"),
       refused + "invalid http plugin ops, optional values are [Login NewProxy CloseProxy Ping NewWorkConn "
                 "NewUserConn]"},
      {"empty plugin address", WithLine("addr = ", "addr = \"\""), ""},
      {"the plugin twice", rendered_ + "\n" + plugin, ""},
  };
  for (const Case& c : cases) {
    auto applied = svc->ApplyFrpsTOML(c.file);
    EXPECT_EQ(applied ? "" : applied.error().message(), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(ReadText(cfg.FrpsConfigPath), c.file) << c.name;
    }
  }
}

TEST_F(FrpsVerifyTest, ATomlErrorNamesLineAndColumnAsFrpsDoes) {
  // In "force = yes" the value starts at column 9, after five letters, a blank, the equals sign
  // and a blank; a bare yes is no TOML value.
  auto applied = svc->ApplyFrpsTOML(WithLine("force = ", "force = yes"));
  ASSERT_FALSE(applied);
  const std::string expected = "frps 配置校验失败: exit status 1, 输出: toml: line " +
                               std::to_string(LineOf("force = ")) + ", column 9: toml: ";
  EXPECT_TRUE(applied.error().message().starts_with(expected)) << applied.error().message();
}

}  // namespace
}  // namespace tollgard::service
