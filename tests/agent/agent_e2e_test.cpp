// End to end: the real tollgard-web serving in a child process, tollgard-agent
// in another, with the frpc stand-in as its frpc. Each step waits for what it
// expects with a deadline; the agent's timings are shortened through its
// configuration file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <toml++/toml.h>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_process.h"
#include "cli/running_server.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::testing {
namespace {

namespace json = boost::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kAdminPassword[] = "agent-e2e-pass-1";

class AgentEndToEnd : public ::testing::Test {
 protected:
  // A server per test: refused secrets count against the caller's address.
  void SetUp() override {
    server_ = std::make_unique<Server>();
    server_->Start();
  }

  struct Server {
    TempDir dir;
    int admin = 0;
    int plugin = 0;
    std::unique_ptr<RunningServer> process;
    Headers session;

    // Initialises and starts the server and signs in as its admin.
    void Start() {
      const std::string config = dir / "tollgard-web.toml";
      // Ports picked now may be taken by someone else before the server
      // binds them (it then exits): a few tries with new ones.
      for (int attempt = 0; attempt < 3 && !process; ++attempt) {
        admin = FreePort();
        plugin = FreePort();
        util::WriteFile(config,
                        "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                            "\nplugin_port = " + std::to_string(plugin) + "\nfrps_bin = \"" +
                            FRPS_STANDIN_BIN +
                            "\"\nfrps_restart_mode = \"none\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                        0600)
            .value();
        if (attempt == 0) {
          auto init =
              RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", kAdminPassword}, dir.path());
          ASSERT_EQ(init.status, 0) << init.out << init.err;
        }
        process = std::make_unique<RunningServer>(config, dir.path().string(), dir / "server.out");
        if (!AwaitHealthy()) process.reset();
      }
      ASSERT_TRUE(process) << ReadText(dir / "server.out");
      HttpReply reply =
          Fetch(admin, "POST", "/api/admin/login",
                json::serialize(json::object{{"username", "admin"}, {"password", kAdminPassword}}));
      ASSERT_EQ(reply.status, 200) << reply.body;
      std::string cookie = reply.Header("Set-Cookie");
      session = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                 {"X-CSRF-Token", std::string(json::parse(reply.body).at("csrf_token").as_string())}};
    }

    // Until the server answers /healthz; false when it ended first.
    bool AwaitHealthy() {
      bool healthy = false;
      WaitUntil([&] {
        siginfo_t info{};
        if (waitid(P_PID, process->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
          return true;
        try {
          healthy = Fetch(admin, "GET", "/healthz").status == 200;
        } catch (const std::exception&) {
        }
        return healthy;
      });
      return healthy;
    }
  };

  HttpReply AsAdmin(std::string_view method, const std::string& target, const std::string& body = "") {
    return Fetch(server_->admin, method, target, body, server_->session);
  }

  // A client made through the admin API: its row id, client_id and secret.
  void CreateClient(const std::string& name) {
    HttpReply reply = AsAdmin("POST", "/api/admin/clients", json::serialize(json::object{{"name", name}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    json::value v = json::parse(reply.body);
    id_ = v.at("client").at("id").as_int64();
    clientID_ = std::string(v.at("client").at("client_id").as_string());
    secret_ = std::string(v.at("secret").as_string());
  }

  void AddRule(const std::string& name, int remotePort) {
    HttpReply reply = AsAdmin("POST", "/api/admin/proxies",
                              json::serialize(json::object{{"client_id", id_},
                                                           {"name", name},
                                                           {"type", "tcp"},
                                                           {"local_ip", "127.0.0.1"},
                                                           {"local_port", 18080},
                                                           {"remote_port", remotePort},
                                                           {"enabled", true}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // This test's client as the console lists it.
  json::object ClientView() {
    HttpReply reply = AsAdmin("GET", "/api/admin/clients");
    const json::value list = json::parse(reply.body);
    for (const json::value& c : list.as_array()) {
      if (c.at("id").as_int64() == id_) return c.as_object();
    }
    return {};
  }

  void SetEnabled(bool enabled) {
    json::object c = ClientView();
    json::object body;
    for (const char* key : {"name", "enabled", "allow_tcp", "allow_udp", "allow_http", "allow_https",
                            "allow_stcp", "allow_sudp", "allow_remote_port", "allow_custom_domain",
                            "allow_subdomain", "allowed_ports", "max_proxies", "remark"}) {
      body[key] = c.at(key);
    }
    body["enabled"] = enabled;
    HttpReply reply = AsAdmin("PUT", "/api/admin/clients/" + std::to_string(id_), json::serialize(body));
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The agent's report on proxy `name` in the console's client view: "status|error".
  std::string ReportedProxy(const std::string& name) {
    json::object c = ClientView();
    const json::value* report = c.if_contains("agent_report");
    if (report == nullptr || !report->at("frpc_running").as_bool()) return "";
    for (const json::value& p : report->at("proxies").as_array()) {
      if (p.at("name").as_string() != name) continue;
      const json::value* error = p.as_object().if_contains("error");
      return std::string(p.at("status").as_string()) + "|" +
             (error != nullptr ? std::string(error->as_string()) : std::string());
    }
    return "";
  }

  // Starts the agent for this test's client with short timings.
  void StartAgent(const std::string& key) {
    const std::string config = dir_ / "tollgard-agent.toml";
    util::WriteFile(config,
                    "server_url = \"http://127.0.0.1:" + std::to_string(server_->admin) +
                        "/\"\nclient_id = \"" + clientID_ + "\"\nclient_key = \"" + key +
                        "\"\nfrpc_bin = \"" + FRPC_STANDIN_BIN +
                        "\"\nfrpc_config_path = \"frpc/frpc.toml\"\nstate_dir = \"state\"\n"
                        "report_interval_ms = 300\nretry_interval_ms = 300\nbackoff_initial_ms = 100\n"
                        "backoff_max_ms = 1000\n",
                    0600)
        .value();
    agent_ = std::make_unique<AgentProcess>(config, dir_ / "agent.out", record_);
  }

  std::string AgentLog() const { return agent_->Log(); }

  std::unique_ptr<Server> server_;
  TempDir dir_;
  FrpcRecord record_{dir_ / "frpc-record"};
  std::unique_ptr<AgentProcess> agent_;
  std::int64_t id_ = 0;
  std::string clientID_;
  std::string secret_;
};

// The recorded file without its webServer lines.
std::string WithoutWebServer(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("webServer.")) out += line + "\n";
  }
  return out;
}

TEST_F(AgentEndToEnd, FollowsTheConsoleFromCreateToASecretReset) {
  CreateClient("e2e-main");
  AddRule("web", 17101);

  // The route's file, which the console offers, is the agent's file once the
  // secret is filled in and the agent's own webServer section left out.
  HttpReply route = AsAdmin("GET", "/api/admin/clients/" + std::to_string(id_) + "/frpc-config");
  ASSERT_EQ(route.status, 200) << route.body;
  std::string expected = route.body;
  expected.replace(expected.find("<客户端密钥>"), std::string("<客户端密钥>").size(), secret_);

  StartAgent(secret_);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 1; })) << AgentLog();
  // frpc's lines reach the agent's log without their colours.
  ASSERT_TRUE(WaitUntil([&] {
    return AgentLog().find("\n[I] frpc stand-in started with ") != std::string::npos;
  })) << AgentLog();
  EXPECT_EQ(AgentLog().find('\x1b'), std::string::npos);
  const std::string started = record_.Copies("start").at(0);
  EXPECT_EQ(WithoutWebServer(started), expected);
  toml::table file = toml::parse(started);
  EXPECT_EQ(file["webServer"]["addr"].value_or<std::string>(""), "127.0.0.1");
  EXPECT_GT(file["webServer"]["port"].value_or<std::int64_t>(0), 0);
  EXPECT_EQ(file["webServer"]["password"].value_or<std::string>("") + "\n",
            ReadText(dir_ / "state/frpc-admin-password"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "frpc/frpc.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new rule reaches frpc by a reload, woken by the long-poll, not a restart.
  AddRule("web2", 17102);
  ASSERT_TRUE(WaitUntil([&] {
    auto reloads = record_.Copies("reload");
    return !reloads.empty() && reloads.back().find("name = \"web2\"") != std::string::npos;
  })) << AgentLog();
  EXPECT_EQ(record_.Count("start"), 1u);

  // The agent's reports show in the console's client view.
  ASSERT_TRUE(WaitUntil([&] {
    return ReportedProxy("web") == "running|" && ReportedProxy("web2") == "running|";
  })) << json::serialize(ClientView());
  record_.Tell("start-error", "web2\t远端端口不在允许范围\n");
  ASSERT_TRUE(WaitUntil([&] { return ReportedProxy("web2") == "start error|远端端口不在允许范围"; }))
      << json::serialize(ClientView());

  // Disabled: frpc stops; enabled again: frpc is back.
  SetEnabled(false);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("stop") == 1; })) << AgentLog();
  EXPECT_NE(AgentLog().find("客户端已被禁用"), std::string::npos);
  SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 2; })) << AgentLog();

  // A new secret ends the agent's token; the old secret is refused, so frpc
  // stops and the agent keeps asking, saying why.
  HttpReply reset = AsAdmin("POST", "/api/admin/clients/" + std::to_string(id_) + "/reset-secret");
  ASSERT_EQ(reset.status, 200) << reset.body;
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("stop") == 2; })) << AgentLog();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(AgentLog(), "客户端密钥已失效，请更新 client_key") >= 2; }))
      << AgentLog();
  EXPECT_EQ(record_.Count("start"), 2u);

  EXPECT_EQ(agent_->Stop(SIGTERM), 0) << AgentLog();
}

TEST_F(AgentEndToEnd, RestartsAnExitedFrpcAndStopsItBeforeLeaving) {
  CreateClient("e2e-exit");
  AddRule("web", 17111);
  StartAgent(secret_);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 1; })) << AgentLog();

  record_.Tell("exit");
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("exit") == 1 && record_.Count("start") == 2; }))
      << AgentLog();
  EXPECT_NE(AgentLog().find("frpc 意外退出"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return ReportedProxy("web") == "running|"; })) << json::serialize(ClientView());

  const pid_t frpc = record_.LastPid();
  EXPECT_EQ(agent_->Stop(SIGTERM), 0) << AgentLog();
  // frpc was asked to stop and had stopped before the agent ended.
  EXPECT_EQ(record_.Events().back(), "stop " + std::to_string(frpc));
  EXPECT_TRUE(ProcessGone(frpc));
}

TEST_F(AgentEndToEnd, AFailedReloadStartsFrpcAfresh) {
  CreateClient("e2e-reload");
  AddRule("web", 17121);
  StartAgent(secret_);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 1; })) << AgentLog();

  record_.Tell("fail-reload");
  AddRule("web2", 17122);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 2; })) << AgentLog();
  EXPECT_GE(record_.Count("reload-failed"), 1u);
  EXPECT_NE(record_.Copies("start").back().find("name = \"web2\""), std::string::npos);
  EXPECT_NE(AgentLog().find("frpc 重载失败，重新启动 frpc"), std::string::npos);
  EXPECT_EQ(agent_->Stop(SIGINT), 0) << AgentLog();
}

TEST_F(AgentEndToEnd, ADeletedClientEndsTheAgentWithStatus1) {
  CreateClient("e2e-delete");
  AddRule("web", 17131);
  StartAgent(secret_);
  ASSERT_TRUE(WaitUntil([&] { return record_.Count("start") == 1; })) << AgentLog();
  // The agent asks for the next version as soon as it has applied one; its
  // first report comes later. A delete then finds it waiting and tells it so
  // (an agent between two requests only finds its token ended, like a new secret).
  ASSERT_TRUE(WaitUntil([&] { return ReportedProxy("web") == "running|"; })) << AgentLog();

  HttpReply deleted = AsAdmin("DELETE", "/api/admin/clients/" + std::to_string(id_));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  int status = -2;
  ASSERT_TRUE(WaitUntil([&] { return agent_->Ended(status); })) << AgentLog();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(record_.Count("stop"), 1u);
  EXPECT_NE(AgentLog().find("客户端已在 tollgard-web 中删除"), std::string::npos) << AgentLog();
}

TEST_F(AgentEndToEnd, AWrongSecretNeverStartsFrpc) {
  CreateClient("e2e-wrong");
  StartAgent("sk_wrong");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(AgentLog(), "客户端密钥已失效，请更新 client_key") >= 2; }))
      << AgentLog();
  EXPECT_EQ(record_.Count("start"), 0u);
  EXPECT_EQ(agent_->Stop(SIGTERM), 0) << AgentLog();
}

}  // namespace
}  // namespace tollgard::testing
