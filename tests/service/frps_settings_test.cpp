/*
 * Follows the frps settings from first start to use. EnsureSettings fills gaps in the store and
 * generates missing secrets, GetFrpsSettings lays the stored values over the defaults, and
 * validateFrpsSettings returns the first problem it finds as a message. FrpsDashboardURL derives
 * an address from the configuration or, failing that, from the stored port. The validation tests
 * need no database: they take a valid map, change a few keys and compare the exact message, which
 * also pins the order of the checks.
 */
#include <gtest/gtest.h>

#include <regex>

#include "service/frps_fixture.h"
#include "service/frps_settings.h"

namespace tollgard::service {
namespace {

using FrpsSettingsTest = FrpsServiceTest;

TEST_F(FrpsSettingsTest, EnsureSettingsSeedsAFreshDatabaseOnce) {
  // The returned flags tell which secrets were generated by this call, not whether they exist.
  auto first = svc->EnsureSettings();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->token);
  EXPECT_TRUE(first->dashboardPassword);

  auto stored = st->GetSettings();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 14u);
  for (const auto& [key, value] : frpsSettingDefaults) {
    // These three are not stored as their plain defaults: the two secrets are generated, and the
    // log path is joined to the data directory. They are checked separately below.
    if (key == "frps.token" || key == "frps.dashboard_password" || key == "frps.log_file") continue;
    EXPECT_EQ(stored->at(std::string(key)), value) << key;
  }
  // The 48 hex digits stand for 24 bytes, and the password's 32 digits for 16.
  EXPECT_TRUE(std::regex_match(stored->at("frps.token"), std::regex("tollgard_[0-9a-f]{48}")));
  EXPECT_TRUE(std::regex_match(stored->at("frps.dashboard_password"), std::regex("[0-9a-f]{32}")));
  // Joined by the platform's rules: backslashes on Windows.
  EXPECT_EQ(stored->at("frps.log_file"), (dir.path() / "data" / "frps.log").string());

  // A second start must find nothing to do. Comparing the whole map catches a replaced token,
  // which would lock out clients still using the old one.
  auto second = svc->EnsureSettings();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->token);
  EXPECT_FALSE(second->dashboardPassword);
  EXPECT_EQ(st->GetSettings().value(), *stored);
}

TEST_F(FrpsSettingsTest, EnsureSettingsFillsOnlyAbsentKeysAndEmptySecrets) {
  // Emptiness is judged per key: an empty token counts as missing and is generated, while an empty
  // subdomain_host is a valid stored value and stays. Keys outside the frps set are left alone.
  ASSERT_TRUE(st->SetSettings({{"frps.token", ""},
                               {"frps.dashboard_password", "keep-me"},
                               {"frps.bind_port", "7100"},
                               {"frps.subdomain_host", ""},
                               {"other.key", "x"}}));
  auto generated = svc->EnsureSettings();
  ASSERT_TRUE(generated);
  EXPECT_TRUE(generated->token);
  EXPECT_FALSE(generated->dashboardPassword);

  auto stored = st->GetSettings().value();
  EXPECT_TRUE(stored.at("frps.token").starts_with("tollgard_"));
  EXPECT_EQ(stored.at("frps.dashboard_password"), "keep-me");
  EXPECT_EQ(stored.at("frps.bind_port"), "7100");
  EXPECT_EQ(stored.at("frps.subdomain_host"), "");
  EXPECT_EQ(stored.at("other.key"), "x");
}

TEST_F(FrpsSettingsTest, ATokenOfBlanksIsKeptAndThenFailsValidation) {
  // Generation is triggered by an empty string, and three blanks are not empty. The token
  // therefore comes back untrimmed from GetFrpsSettings, and validation, which treats blanks as no
  // token, refuses it.
  ASSERT_TRUE(st->SetSettings({{"frps.token", "   "}}));
  auto generated = svc->EnsureSettings();
  ASSERT_TRUE(generated);
  EXPECT_FALSE(generated->token);
  auto settings = svc->GetFrpsSettings().value();
  EXPECT_EQ(settings.at("frps.token"), "   ");
  auto valid = validateFrpsSettings(settings);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().message(), "全局 token 不能为空");
}

TEST_F(FrpsSettingsTest, GetFrpsSettingsGivesExactlyTheFourteenKeysWithDefaults) {
  // EnsureSettings is not called here, so keys without a row get the plain defaults. That is why
  // log_file reads "./data/frps.log" and not the joined path of the seeding test.
  ASSERT_TRUE(st->SetSettings({{"frps.log_level", ""}, {"frps.bind_port", "7100"}, {"other.key", "x"}}));
  auto settings = svc->GetFrpsSettings();
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->size(), 14u);
  EXPECT_FALSE(settings->contains("other.key"));
  EXPECT_EQ(settings->at("frps.vhost_http_port"), "0");
  EXPECT_EQ(settings->at("frps.log_level"), "");  // a stored empty value stays empty
  EXPECT_EQ(settings->at("frps.bind_port"), "7100");
  EXPECT_EQ(settings->at("frps.log_file"), "./data/frps.log");
}

TEST_F(FrpsSettingsTest, GetFrpsSettingsReturnsTheStoreError) {
  // A store that cannot be read is an error here, not a reason to hand out defaults.
  // FrpsDashboardURL, tested last, behaves differently.
  ASSERT_TRUE(st->Close());
  auto settings = svc->GetFrpsSettings();
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "sql: database is closed");
}

TEST(FrpsSettingsValidation, ChecksInOrderAndNamesTheKey) {
  FrpsSettings valid;
  // The token is set on top of the defaults so that a case can fail through its own changes alone.
  for (const auto& [key, value] : frpsSettingDefaults) valid[std::string(key)] = value;
  valid["frps.token"] = "tok";

  const std::string range = "frps 控制端口必须在 1-65535 之间";
  struct Case {
    std::map<std::string, std::string> changes;
    std::string error;  // empty: valid
  };
  // A sign is accepted ("+7000", "-0"), but leading zeros, underscores and blanks are not, since
  // trimming belongs to the merge. An empty port reads as 0, which is fine for vhost_https_port
  // but below the range of bind_port. The counts go up to the largest signed 64-bit value, and one
  // more is refused. Number formats are checked before ranges: with vhost_http_port "-1" and
  // bind_port "0", the message is about the former.
  const Case cases[] = {
      {{}, ""},
      {{{"frps.bind_port", ""}}, range},
      {{{"frps.bind_port", "0"}}, range},
      {{{"frps.bind_port", "70000"}}, range},
      {{{"frps.bind_port", "65535"}}, ""},
      {{{"frps.bind_port", "+7000"}}, ""},
      {{{"frps.bind_port", "-1"}}, "控制端口必须是非负整数"},
      {{{"frps.bind_port", " 7000"}}, "控制端口必须是非负整数"},
      {{{"frps.bind_port", "7_000"}}, "控制端口必须是非负整数"},
      {{{"frps.bind_port", "07000"}}, "控制端口必须是非负整数"},
      {{{"frps.dashboard_port", "+00"}}, "Dashboard API 端口必须是非负整数"},
      {{{"frps.log_max_days", "abc"}}, "日志保留天数必须是非负整数"},
      {{{"frps.dashboard_port", "-5"}}, "Dashboard API 端口必须是非负整数"},
      {{{"frps.vhost_http_port", "99999"}}, "HTTP 虚拟主机端口必须在 0-65535 之间"},
      {{{"frps.vhost_https_port", ""}}, ""},
      {{{"frps.vhost_https_port", "-0"}}, ""},
      {{{"frps.vhost_https_port", "+"}}, "HTTPS 虚拟主机端口必须是非负整数"},
      {{{"frps.max_ports_per_client", "9223372036854775807"}}, ""},
      {{{"frps.max_ports_per_client", "9223372036854775808"}}, "每客户端端口上限必须是非负整数"},
      {{{"frps.tls_force", "maybe"}, {"frps.log_level", "loud"}}, "强制 TLS 必须是 true 或 false"},
      {{{"frps.token", " \t\u3000"}}, "全局 token 不能为空"},
      {{{"frps.token", ""}, {"frps.bind_port", "0"}}, range},
      {{{"frps.bind_port", "x"}, {"frps.vhost_http_port", "y"}}, "控制端口必须是非负整数"},
      {{{"frps.vhost_http_port", "-1"}, {"frps.bind_port", "0"}}, "HTTP 虚拟主机端口必须是非负整数"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so changes do not carry over to the next one.
    FrpsSettings settings = valid;
    for (const auto& [key, value] : c.changes) settings[key] = value;
    auto result = validateFrpsSettings(settings);
    std::string got = result ? "" : result.error().message();
    EXPECT_EQ(got, c.error) << ::testing::PrintToString(c.changes);
  }

  // An absent key is judged like an empty value and gives the same message, so callers may pass an
  // incomplete map without a lookup failing.
  FrpsSettings missing = valid;
  missing.erase("frps.bind_addr");
  EXPECT_EQ(validateFrpsSettings(missing).error().message(), "绑定地址必须是 IP 地址");
  missing = valid;
  missing.erase("frps.bind_port");
  EXPECT_EQ(validateFrpsSettings(missing).error().message(), range);
  missing = valid;
  missing.erase("frps.token");
  EXPECT_EQ(validateFrpsSettings(missing).error().message(), "全局 token 不能为空");
}

// What frps would refuse or misread: ports, addresses and words.
TEST(FrpsSettingsValidation, PortsAddressesAndWords) {
  FrpsSettings valid;
  for (const auto& [key, value] : frpsSettingDefaults) valid[std::string(key)] = value;
  valid["frps.token"] = "tok";

  struct Case {
    std::map<std::string, std::string> changes;
    std::string error;  // empty: valid
  };
  // The untouched defaults take part in the comparison of ports, 7000 for bind_port and 7002 for
  // dashboard_port, so changing one key is enough for a clash. Ports are compared as numbers:
  // "+7002" clashes with "7002", and the message prints 7002. Zero and empty ports are exempt, so
  // several may be 0 at once. Words must match exactly, with no trimming or change of case.
  const Case cases[] = {
      // every port key 0-65535, bind_port 1-65535
      {{{"frps.vhost_http_port", "65535"}, {"frps.vhost_https_port", "443"}, {"frps.dashboard_port", "0"}},
       ""},
      {{{"frps.vhost_http_port", "65536"}}, "HTTP 虚拟主机端口必须在 0-65535 之间"},
      {{{"frps.vhost_https_port", "70000"}}, "HTTPS 虚拟主机端口必须在 0-65535 之间"},
      {{{"frps.dashboard_port", "70000"}}, "Dashboard API 端口必须在 0-65535 之间"},
      {{{"frps.dashboard_port", "70000"}, {"frps.bind_port", "0"}}, "frps 控制端口必须在 1-65535 之间"},
      // the counts are no ports
      {{{"frps.max_ports_per_client", "100000"}, {"frps.log_max_days", "100000"}}, ""},
      {{{"frps.max_ports_per_client", "-1"}}, "每客户端端口上限必须是非负整数"},
      {{{"frps.log_max_days", "-1"}}, "日志保留天数必须是非负整数"},
      // non-zero ports distinct, the later key named first
      {{{"frps.dashboard_port", "7000"}}, "Dashboard API 端口与控制端口不能使用同一端口 7000"},
      {{{"frps.vhost_http_port", "7000"}}, "HTTP 虚拟主机端口与控制端口不能使用同一端口 7000"},
      {{{"frps.vhost_http_port", "80"}, {"frps.vhost_https_port", "80"}},
       "HTTPS 虚拟主机端口与HTTP 虚拟主机端口不能使用同一端口 80"},
      {{{"frps.vhost_https_port", "7002"}}, "Dashboard API 端口与HTTPS 虚拟主机端口不能使用同一端口 7002"},
      {{{"frps.vhost_http_port", "+7002"}}, "Dashboard API 端口与HTTP 虚拟主机端口不能使用同一端口 7002"},
      {{{"frps.vhost_http_port", "0"}, {"frps.vhost_https_port", ""}, {"frps.dashboard_port", "0"}}, ""},
      // bind_addr an IP address
      {{{"frps.bind_addr", "127.0.0.1"}}, ""},
      {{{"frps.bind_addr", "::"}}, ""},
      {{{"frps.bind_addr", "2001:db8::1"}}, ""},
      {{{"frps.bind_addr", "not an address"}}, "绑定地址必须是 IP 地址"},
      {{{"frps.bind_addr", "localhost"}}, "绑定地址必须是 IP 地址"},
      {{{"frps.bind_addr", ""}}, "绑定地址必须是 IP 地址"},
      {{{"frps.bind_addr", "256.0.0.1"}}, "绑定地址必须是 IP 地址"},
      {{{"frps.bind_addr", "[::1]"}}, "绑定地址必须是 IP 地址"},
      {{{"frps.bind_addr", " 0.0.0.0"}}, "绑定地址必须是 IP 地址"},
      // tls_force a boolean word
      {{{"frps.tls_force", "false"}}, ""},
      {{{"frps.tls_force", "True"}}, "强制 TLS 必须是 true 或 false"},
      {{{"frps.tls_force", "1"}}, "强制 TLS 必须是 true 或 false"},
      {{{"frps.tls_force", " false"}}, "强制 TLS 必须是 true 或 false"},
      {{{"frps.tls_force", ""}}, "强制 TLS 必须是 true 或 false"},
      // log_level one of frps's levels
      {{{"frps.log_level", "trace"}}, ""},
      {{{"frps.log_level", "debug"}}, ""},
      {{{"frps.log_level", "warn"}}, ""},
      {{{"frps.log_level", "error"}}, ""},
      {{{"frps.log_level", "warning"}}, "日志级别必须是 trace、debug、info、warn、error 之一"},
      {{{"frps.log_level", "INFO"}}, "日志级别必须是 trace、debug、info、warn、error 之一"},
      {{{"frps.log_level", ""}}, "日志级别必须是 trace、debug、info、warn、error 之一"},
      // order: ports, then the address, the switch, the level, the token
      {{{"frps.bind_addr", "x"}, {"frps.dashboard_port", "7000"}},
       "Dashboard API 端口与控制端口不能使用同一端口 7000"},
      {{{"frps.bind_addr", "x"}, {"frps.tls_force", "x"}}, "绑定地址必须是 IP 地址"},
      {{{"frps.tls_force", "x"}, {"frps.log_level", "x"}}, "强制 TLS 必须是 true 或 false"},
      {{{"frps.log_level", "x"}, {"frps.token", ""}}, "日志级别必须是 trace、debug、info、warn、error 之一"},
  };
  for (const Case& c : cases) {
    FrpsSettings settings = valid;
    for (const auto& [key, value] : c.changes) settings[key] = value;
    // Validation stops at the first problem, so a case with two bad values proves which check runs
    // earlier.
    auto result = validateFrpsSettings(settings);
    std::string got = result ? "" : result.error().message();
    EXPECT_EQ(got, c.error) << ::testing::PrintToString(c.changes);
  }
}

TEST_F(FrpsSettingsTest, DashboardURLPrefersTheConfiguredValue) {
  // A configured address is returned as it stands, without being parsed or checked.
  cfg.FrpsDashboard = "not a url at all";
  EXPECT_EQ(svc->FrpsDashboardURL(), "not a url at all");

  // An empty configuration value switches to the stored port on the loopback address. The port is
  // trimmed, and one that is blank after trimming becomes 0.
  cfg.FrpsDashboard = "";
  ASSERT_TRUE(st->SetSettings({{"frps.dashboard_port", " 7500\t"}}));
  EXPECT_EQ(svc->FrpsDashboardURL(), "http://127.0.0.1:7500");
  ASSERT_TRUE(st->SetSettings({{"frps.dashboard_port", "  "}}));
  EXPECT_EQ(svc->FrpsDashboardURL(), "http://127.0.0.1:0");

  // With the store closed, the URL falls back to the default port 7002, because this method
  // returns a plain string and has no way to report an error.
  ASSERT_TRUE(st->Close());
  EXPECT_EQ(svc->FrpsDashboardURL(), "http://127.0.0.1:7002");
}

}  // namespace
}  // namespace tollgard::service
