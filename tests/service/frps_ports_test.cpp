// frps's own ports against the rules' remote ports, from both sides: a rule
// may not take a port frps listens on, and the settings may not give frps a
// port an enabled rule holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/domain_fixture.h"
#include "service/frps_port_clash.h"

namespace tollgard::service {
namespace {

class FrpsPortsTest : public DomainTest {
 protected:
  void SetUp() override {
    DomainTest::SetUp();
    ASSERT_TRUE(svc().EnsureSettings());
    ASSERT_TRUE(st().SetSettings({{"frps.bind_port", "27000"},
                                  {"frps.vhost_http_port", "8080"},
                                  {"frps.vhost_https_port", "8443"},
                                  {"frps.dashboard_port", "7500"}}));
    owner = AddClient("cli_000000000001", "办公室 NAS");
  }

  static ProxyInput Rule(const std::string& type, std::int64_t port, bool enabled = true) {
    ProxyInput in = Tcp("r" + std::to_string(port) + type, port, enabled);
    in.Type = type;
    return in;
  }

  FrpsSettings With(const std::string& key, const std::string& value) {
    FrpsSettings settings = *svc().GetFrpsSettings();
    settings[key] = value;
    return settings;
  }

  store::Client owner;
};

std::string ruleRefusal(const std::string& name, int port, const std::string& label) {
  return "代理 " + name + " 不能使用远端端口 " + std::to_string(port) + "：服务端设置中 frps 的“" + label +
         "”正在使用它";
}

// Each frps port kind against tcp and udp rules, enabled or not. frps's bind,
// vhost and dashboard ports are TCP: a udp rule on one of them collides with nothing.
TEST_F(FrpsPortsTest, ARuleCannotTakeAPortFrpsListensOn) {
  struct Case {
    std::string type;
    int port;
    bool enabled;
    std::string label;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"tcp", 27000, true, "控制端口"},
      {"tcp", 8080, true, "HTTP 虚拟主机端口"},
      {"tcp", 8443, true, "HTTPS 虚拟主机端口"},
      {"tcp", 7500, true, "Dashboard API 端口"},
      {"tcp", 27000, false, "控制端口"},  // a disabled rule could be enabled later
      {"udp", 27000, true, ""},
      {"udp", 8080, true, ""},
      {"udp", 7500, true, ""},
      {"tcp", 27001, true, ""},
  };
  for (const Case& c : cases) {
    ProxyInput in = Rule(c.type, c.port, c.enabled);
    auto created = svc().CreateProxy(owner.ID, in);
    if (c.label.empty()) {
      EXPECT_TRUE(created) << c.type << " " << c.port << ": " << created.error().message();
      continue;
    }
    ASSERT_FALSE(created) << c.type << " " << c.port;
    EXPECT_EQ(created.error().message(), ruleRefusal(in.Name, c.port, c.label));
    EXPECT_EQ(created.error().field(), "remote_port");
  }
}

TEST_F(FrpsPortsTest, PortsFrpsDoesNotListenOnAreFree) {
  // 0 turns the vhost and dashboard listeners off.
  ASSERT_TRUE(st().SetSettings({{"frps.vhost_http_port", "0"}, {"frps.dashboard_port", ""}}));
  EXPECT_TRUE(svc().CreateProxy(owner.ID, Rule("tcp", 8080)));
  EXPECT_TRUE(svc().CreateProxy(owner.ID, Rule("tcp", 7500)));
  EXPECT_FALSE(svc().CreateProxy(owner.ID, Rule("tcp", 8443)));
}

TEST_F(FrpsPortsTest, UpdateAndEnableAreCheckedToo) {
  store::Proxy rule = *svc().CreateProxy(owner.ID, Tcp("ssh", 6000, false));
  auto moved = svc().UpdateProxy(rule.ID, Tcp("ssh", 8443, false));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), ruleRefusal("ssh", 8443, "HTTPS 虚拟主机端口"));
  EXPECT_EQ(st().GetProxyByID(rule.ID)->RemotePort, 6000);

  // While the rule was disabled the settings gave frps its port: it stays off.
  ASSERT_TRUE(svc().FrpsPortsFree(With("frps.vhost_http_port", "6000")));
  ASSERT_TRUE(st().SetSettings({{"frps.vhost_http_port", "6000"}}));
  auto enabled = svc().ToggleProxy(rule.ID, true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), ruleRefusal("ssh", 6000, "HTTP 虚拟主机端口"));
  EXPECT_FALSE(st().GetProxyByID(rule.ID)->Enabled);
  EXPECT_TRUE(svc().ToggleProxy(rule.ID, false));
}

// The settings side: a port that an enabled rule of the same protocol holds.
TEST_F(FrpsPortsTest, TheSettingsCannotGiveFrpsAPortAnEnabledRuleHolds) {
  ASSERT_TRUE(svc().CreateProxy(owner.ID, Tcp("ssh", 6001)));
  ASSERT_TRUE(svc().CreateProxy(owner.ID, Rule("udp", 6002)));
  ASSERT_TRUE(svc().CreateProxy(owner.ID, Tcp("old", 6003, false)));
  struct Case {
    std::string key;
    std::string port;
    std::string error;  // empty: free
  };
  const std::vector<Case> cases = {
      {"frps.bind_port", "6001", "控制端口 6001 已被启用的代理 ssh（客户端 办公室 NAS）用作远端端口"},
      {"frps.vhost_http_port", "6001",
       "HTTP 虚拟主机端口 6001 已被启用的代理 ssh（客户端 办公室 NAS）用作远端端口"},
      {"frps.vhost_https_port", "6001",
       "HTTPS 虚拟主机端口 6001 已被启用的代理 ssh（客户端 办公室 NAS）用作远端端口"},
      {"frps.dashboard_port", "6001",
       "Dashboard API 端口 6001 已被启用的代理 ssh（客户端 办公室 NAS）用作远端端口"},
      {"frps.bind_port", "6002", ""},             // a udp rule: frps's bind port is TCP
      {"frps.bind_port", "6003", ""},             // a disabled rule
      {"frps.vhost_http_port", "0", ""},          // not listening
      {"frps.max_ports_per_client", "6001", ""},  // no port
  };
  for (const Case& c : cases) {
    auto free = svc().FrpsPortsFree(With(c.key, c.port));
    EXPECT_EQ(free ? "" : free.error().message(), c.error) << c.key << "=" << c.port;
    if (!free) {
      EXPECT_EQ(free.error().field(), c.key);
    }
  }
}

// frps.toml as rendered turns on no kcp or quic listener: frps holds TCP ports only.
TEST(FrpsListenPorts, TheNonZeroPortKeysAllTcp) {
  FrpsSettings settings;
  for (const auto& [key, value] : frpsSettingDefaults) settings[std::string(key)] = value;
  settings["frps.vhost_https_port"] = "443";
  std::vector<std::string> seen;
  for (const FrpsPort& p : frpsListenPorts(settings)) {
    seen.push_back(std::string(p.key) + "=" + std::to_string(p.port) + "/" + std::string(p.protocol));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"frps.bind_port=7000/tcp", "frps.vhost_https_port=443/tcp",
                                            "frps.dashboard_port=7002/tcp"}));
}

}  // namespace
}  // namespace tollgard::service
