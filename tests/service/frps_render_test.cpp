/*
 * Checks the text RenderFrpsTOML builds from a settings map: the default output byte for byte, the
 * effect of single changed keys, and values that need quoting. The rendering tests start from
 * SeededSettings, whose fixed token and password make the output predictable, and then change
 * entries in the map or the configuration. orZero and GoQuote are also tested directly, without a
 * service.
 */
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "service/frps_fixture.h"
#include "util/go_quote.h"

namespace tollgard::service {
namespace {

using FrpsRenderTest = FrpsServiceTest;

// `path` inside a TOML basic string: a Windows path has its backslashes doubled.
std::string tomlEscaped(const std::string& path) {
  // Doubles backslashes and nothing else, so a path holding quotes or control characters would not
  // come out as valid TOML.
  std::string out;
  for (char c : path) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Whether `text` holds `line` as one whole line.
bool HasLine(const std::string& text, const std::string& line) {
  // The newline put in front lets the first line match too. Whole lines are needed because
  // "bindPort = 700" would otherwise be found inside "bindPort = 7000". A last line without a
  // closing newline does not match.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(FrpsRenderTest, DefaultSettingsRenderByteForByte) {
  FrpsSettings settings = SeededSettings();
  auto text = svc->RenderFrpsTOML(settings);
  ASSERT_TRUE(text) << text.error().message();
  // The order of the parts matters in TOML: a key after a table header belongs to that table, so
  // the top-level keys must come before [transport.tls].
  const std::string expected =
      "# 本文件由 tollgard-web 自动生成，请勿手工修改。\n"
      "# 修改请到管理后台“服务端设置”保存，随后由后台重启 frps。\n"
      "\n"
      "bindAddr = \"0.0.0.0\"\n"
      "bindPort = 7000\n"
      "\n"
      "vhostHTTPPort = 0\n"
      "vhostHTTPSPort = 0\n"
      "\n"
      "auth.method = \"token\"\n"
      "auth.token = \"tok\"\n"
      "\n"
      "webServer.addr = \"127.0.0.1\"\n"
      "webServer.port = 7002\n"
      "webServer.user = \"frps\"\n"
      "webServer.password = \"dash-pass\"\n"
      "\n"
      "[transport.tls]\n"
      "force = true\n"
      "\n"
      "[log]\n"
      "to = \"" +
      tomlEscaped((dir.path() / "data" / "frps.log").string()) +
      "\"\n"
      "level = \"info\"\n"
      "maxDays = 7\n"
      "\n"
      "[[httpPlugins]]\n"
      "name = \"tollgard\"\n"
      "addr = \"127.0.0.1:7100\"\n"
      "path = \"/plugin\"\n"
      "ops = [\"Login\", \"NewProxy\", \"CloseProxy\", \"Ping\"]\n";
  EXPECT_EQ(*text, expected);
  // Thirty newlines for thirty lines, blank ones included, so the text ends with a newline.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 30);
}

TEST_F(FrpsRenderTest, OptionalLinesAndValueForms) {
  const FrpsSettings base = SeededSettings();
  struct Case {
    std::string key;
    std::string value;
    std::string line;    // the line expected in the output
    std::string absent;  // a line prefix that must not appear ("" for none)
  };
  // Optional lines depend on the text of the value and not on its number: maxPortsPerClient is
  // left out for an empty value and for "0" but written for "+0", and a subdomain host of two
  // spaces is kept. An empty port is written as 0 instead of being left out.
  const Case cases[] = {
      {"frps.subdomain_host", "", "vhostHTTPSPort = 0", "subDomainHost"},
      {"frps.subdomain_host", "  ", "subDomainHost = \"  \"", ""},
      {"frps.subdomain_host", "frp.example.com", "subDomainHost = \"frp.example.com\"", ""},
      {"frps.max_ports_per_client", "", "vhostHTTPSPort = 0", "maxPortsPerClient"},
      {"frps.max_ports_per_client", "0", "vhostHTTPSPort = 0", "maxPortsPerClient"},
      {"frps.max_ports_per_client", "+0", "maxPortsPerClient = +0", ""},
      {"frps.max_ports_per_client", "+5", "maxPortsPerClient = +5", ""},
      {"frps.vhost_http_port", "", "vhostHTTPPort = 0", ""},
      {"frps.dashboard_port", "", "webServer.port = 0", ""},
      {"frps.bind_port", "+7000", "bindPort = +7000", ""},
      {"frps.tls_force", "false", "force = false", ""},
      {"frps.log_level", "debug", "level = \"debug\"", ""},
      {"frps.log_file", R"(C:\frp\logs\frps.log)", R"(to = "C:\\frp\\logs\\frps.log")", ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one changed key from showing up in the next.
    FrpsSettings settings = base;
    settings[c.key] = c.value;
    auto text = svc->RenderFrpsTOML(settings);
    ASSERT_TRUE(text) << c.key << "=" << c.value << ": " << text.error().message();
    EXPECT_TRUE(HasLine(*text, c.line)) << c.key << "=" << c.value << "\n" << *text;
    if (!c.absent.empty()) {
      // The leading newline ties the prefix to the start of a line, so the same word further along
      // a line does not count.
      EXPECT_EQ(text->find("\n" + c.absent), std::string::npos) << c.key << "=" << c.value;
    }
  }

  FrpsSettings both = base;
  both["frps.subdomain_host"] = "frp.example.com";
  both["frps.max_ports_per_client"] = "3";
  auto text = svc->RenderFrpsTOML(both);
  ASSERT_TRUE(text);
  // Pins where both optional lines go: after the vhost ports, host first, and before the blank
  // line that opens the auth part.
  EXPECT_NE(text->find("vhostHTTPSPort = 0\nsubDomainHost = \"frp.example.com\"\nmaxPortsPerClient = 3\n\n"
                       "auth.method"),
            std::string::npos);
}

TEST(FrpsOrZero, TrimsOrGivesZero) {
  // Unicode spaces such as U+3000 and U+00A0 are trimmed like ASCII ones, and what is left is not
  // read as a number: " 5 " gives "5", but "00" stays "00".
  const std::pair<std::string, std::string> cases[] = {
      {"", "0"},
      {" \t\n", "0"},
      {"\u3000", "0"},
      {"0", "0"},
      {"00", "00"},
      {" 5 ", "5"},
      {"\u00a08080\u3000", "8080"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(orZero(text), expected) << text;
}

TEST_F(FrpsRenderTest, PluginAddressComesFromTheConfiguration) {
  // These two come from cfg and not from the settings map, and they are read when rendering, since
  // the service was built before they changed.
  cfg.PluginAddr = "10.0.0.5";
  cfg.PluginPort = 7200;
  auto text = svc->RenderFrpsTOML(SeededSettings());
  ASSERT_TRUE(text);
  EXPECT_TRUE(HasLine(*text, "addr = \"10.0.0.5:7200\""));
}

TEST_F(FrpsRenderTest, InvalidSettingsGiveTheValidationErrorAndNoText) {
  FrpsSettings settings = SeededSettings();
  // Rendering validates the settings itself, so a caller that skipped validation still gets the
  // error in place of a file with a negative port.
  settings["frps.dashboard_port"] = "-1";
  auto text = svc->RenderFrpsTOML(settings);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "Dashboard API 端口必须是非负整数");
}

TEST(FrpsQuoting, EscapesLikeTheFileFormatExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(C:\frp\frps.log)", R"("C:\\frp\\frps.log")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a\x01z", R"("a\x01z")"},
      {"\x7f", R"("\x7f")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x1b", R"("\x1b")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"a\u3000b", R"("a\u3000b")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U0001d173", R"("\U0001d173")"},
      {"\U000f0000", R"("\U000f0000")"},
      {"日志 目录", "\"日志 目录\""},
      {"é\u0301", "\"é\u0301\""},
      {"😀", "\"😀\""},
      {"\ufffd", "\"\ufffd\""},
      {"a\xffz", R"("a\xffz")"},
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
  };
  for (const auto& [value, quoted] : cases) {
    // PrintToString shows control and invalid bytes readably when a case fails.
    EXPECT_EQ(util::GoQuote(value), quoted) << ::testing::PrintToString(value);
  }
}

TEST_F(FrpsRenderTest, QuotedValuesReadBackUnchanged) {
  FrpsSettings settings = SeededSettings();
  // The values mix backslashes, quotes, spaces, non-ASCII text and a real tab, so each must
  // survive quoting by the renderer and unquoting by a TOML parser.
  settings["frps.log_file"] = R"(D:\frp "logs"\frps.log)";
  settings["frps.dashboard_user"] = "管理员 admin";
  settings["frps.token"] = "tab\there";
  settings["frps.subdomain_host"] = "😀.example.com";
  auto text = svc->RenderFrpsTOML(settings);
  ASSERT_TRUE(text);
  toml::table file = toml::parse(*text);
  // The empty default makes a missing or wrongly typed key show up as a mismatch, since none of
  // the expected values is empty.
  EXPECT_EQ(file["log"]["to"].value_or(std::string()), settings["frps.log_file"]);
  EXPECT_EQ(file["webServer"]["user"].value_or(std::string()), settings["frps.dashboard_user"]);
  EXPECT_EQ(file["auth"]["token"].value_or(std::string()), settings["frps.token"]);
  EXPECT_EQ(file["subDomainHost"].value_or(std::string()), settings["frps.subdomain_host"]);
  EXPECT_EQ(file["httpPlugins"][0]["ops"].as_array()->size(), 4u);
}

}  // namespace
}  // namespace tollgard::service
