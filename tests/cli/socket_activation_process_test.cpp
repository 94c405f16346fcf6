// The server under systemd's socket activation: its listening sockets come
// from the service manager, which keeps them open while the service restarts.
// frps has no time-out on a plugin call and does not send a call again, so a
// restart must lose none: calls made meanwhile wait in the backlog and are
// answered by the next process. Started without sockets, it binds its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/activated_server.h"
#include "cli/frps_plugin_client.h"
#include "cli/running_server.h"
#include "fixtures/plugin_requests.h"
#include "fixtures/scoped_env.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ActivatedServer;
using testing::Fetch;
using testing::FrpsPluginClient;
using testing::HeldSockets;
using testing::HttpReply;
using testing::TempDir;

constexpr char kPassword[] = "activation-pw-1";

// An installation made by init whose listeners are at `admin_port` and
// `plugin_port` on loopback.
std::string Install(const TempDir& dir, int admin_port, int plugin_port) {
  std::string config = dir / "tollgard-web.toml";
  EXPECT_TRUE(util::WriteFile(
      config,
      "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin_port) +
          "\nplugin_addr = \"127.0.0.1\"\nplugin_port = " + std::to_string(plugin_port) + "\nfrps_bin = \"" +
          FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\nlog_file = \"\"\n",
      0600));
  auto init =
      testing::RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", kPassword}, dir.path());
  EXPECT_EQ(init.status, 0) << init.out;
  return config;
}

// A client made through the admin API: its client_id and secret.
std::pair<std::string, std::string> CreateClient(int admin_port, const std::string& name) {
  HttpReply login = Fetch(admin_port, "POST", "/api/admin/login",
                          json::serialize(json::object{{"username", "admin"}, {"password", kPassword}}));
  EXPECT_EQ(login.status, 200) << login.body;
  std::string cookie = login.Header("Set-Cookie");
  std::vector<std::pair<std::string, std::string>> auth = {
      {"Cookie", cookie.substr(0, cookie.find(';'))},
      {"X-CSRF-Token", std::string(json::parse(login.body).at("csrf_token").as_string())}};
  HttpReply created =
      Fetch(admin_port, "POST", "/api/admin/clients", json::serialize(json::object{{"name", name}}), auth);
  EXPECT_EQ(created.status, 200) << created.body;
  json::value v = json::parse(created.body);
  return {std::string(v.at("client").at("client_id").as_string()), std::string(v.at("secret").as_string())};
}

// What the callers saw, and when.
struct Tally {
  std::mutex mu;
  std::vector<std::string> failures;  // calls that got no answer, or a wrong one
  std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;  // sent, answered
  std::atomic<int> answered{0};
  std::atomic<int> closing_answers{0};  // answered with Connection: close

  void Fail(std::string what) {
    std::lock_guard lock(mu);
    failures.push_back(std::move(what));
  }
  void Answered(Clock::time_point sent, bool closing) {
    {
      std::lock_guard lock(mu);
      calls.emplace_back(sent, Clock::now());
    }
    if (closing) ++closing_answers;
    ++answered;
  }
  // Calls sent before `at` and answered after it.
  int Waiting(Clock::time_point at) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& [sent, done] : calls) n += sent < at && done > at;
    return n;
  }
};

// One frpc session as frps speaks for it, on its own kept-alive connection:
// Login, NewProxy, Ping, CloseProxy, again and again, pausing `pause` between
// calls (frps's calls come as frpc's heartbeats and proxies do).
void Session(std::stop_token stop, int plugin_port, const std::string& client_id, const std::string& secret,
             int number, Clock::duration pause, Tally& tally) {
  FrpsPluginClient frps(static_cast<std::uint16_t>(plugin_port));
  const std::string run_id = "7439d9fbacb8952" + std::to_string(number % 10);
  const testing::FrpUser user{
      .user = client_id, .metas = {{"client_id", client_id}, {"client_key", secret}}, .runID = run_id};
  const std::string proxy = client_id + ".s" + std::to_string(number);
  const std::string calls[][2] = {
      {"Login",
       testing::LoginRequestBody({.user = client_id, .metas = user.metas}, "ed9ab521177349a4c97ffd3cfb34ba11",
                                 1797356459, "127.0.0.1:" + std::to_string(36000 + number))},
      {"NewProxy", testing::NewProxyRequestBody(user, {.name = proxy, .type = "stcp", .sk = "sk"})},
      {"Ping", testing::PingRequestBody(user)},
      {"CloseProxy", testing::CloseProxyRequestBody(user, proxy)},
  };
  for (int i = 0; !stop.stop_requested(); ++i) {
    const auto& [op, body] = calls[i % 4];
    const Clock::time_point sent = Clock::now();
    FrpsPluginClient::Outcome got = frps.Call(op, body);
    const std::string which = "session " + std::to_string(number) + " call " + std::to_string(i) + " " + op;
    if (!got.answered) {
      tally.Fail(which + (got.reused ? " (kept-alive connection): " : ": ") + got.failure);
    } else if (got.status != 200) {
      tally.Fail(which + ": status " + std::to_string(got.status) + " " + got.body);
    } else if ((op == "Login" || op == "Ping") && got.body.find("\"reject\":false") == std::string::npos) {
      tally.Fail(which + ": refused: " + got.body);
    } else {
      tally.Answered(sent, got.connection == "close");
    }
    if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
  }
}

TEST(SocketActivation, RestartsUnderPluginLoadLoseNoCall) {
  TempDir dir;
  HeldSockets sockets({"admin", "plugin"});
  const int admin = sockets.Port("admin"), plugin = sockets.Port("plugin");
  const std::string config = Install(dir, admin, plugin);
  const std::string out = dir / "out.txt";

  auto server = std::make_unique<ActivatedServer>(sockets, config, dir.path(), out);
  ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(out).value_or("");
  auto [client_id, secret] = CreateClient(admin, "restarted");
  ASSERT_FALSE(client_id.empty());

  Tally tally;
  {
    std::vector<std::jthread> sessions;
    // Three sessions call back to back; two pause between calls, so that their
    // connections are idle, as frps's mostly are, when the stop comes.
    for (int n = 0; n < 5; ++n) {
      sessions.emplace_back([&, n](std::stop_token stop) {
        Session(stop, plugin, client_id, secret, n, n < 3 ? 0ms : n == 3 ? 150ms : 400ms, tally);
      });
    }
    auto waitForCalls = [&](int more) {
      const int target = tally.answered + more;
      for (auto until = Clock::now() + 30s; tally.answered < target && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
      return tally.answered >= target;
    };
    ASSERT_TRUE(waitForCalls(200)) << util::ReadFile(out).value_or("");

    constexpr int kRestarts = 3;
    for (int restart = 1; restart <= kRestarts; ++restart) {
      // As systemctl restart does it: SIGTERM, wait for the exit, start again.
      EXPECT_EQ(server->Stop(SIGTERM), 0) << "restart " << restart << "\n"
                                          << util::ReadFile(out).value_or("");
      std::this_thread::sleep_for(300ms);  // a slow start: the calls pile up in the backlog
      const Clock::time_point up = Clock::now();
      server = std::make_unique<ActivatedServer>(sockets, config, dir.path(), out);
      ASSERT_TRUE(waitForCalls(200)) << "restart " << restart << "\n" << util::ReadFile(out).value_or("");
      // At least the sessions that call back to back had a call waiting while no server ran.
      EXPECT_GE(tally.Waiting(up), 3) << "restart " << restart;
    }
    EXPECT_EQ(server->Stop(SIGTERM), 0) << util::ReadFile(out).value_or("");
    // The last stop happens under load too; a last server answers what it left.
    server = std::make_unique<ActivatedServer>(sockets, config, dir.path(), out);
    ASSERT_TRUE(waitForCalls(50));
    for (auto& s : sessions) s.request_stop();
  }
  EXPECT_EQ(server->Stop(SIGTERM), 0);

  std::lock_guard lock(tally.mu);
  EXPECT_TRUE(tally.failures.empty())
      << tally.failures.size() << " of " << tally.failures.size() + tally.answered
      << " calls failed, the first: " << tally.failures.front();
  // The stops answered with Connection: close on kept-alive connections.
  EXPECT_GT(tally.closing_answers, 0);
  std::string log = util::ReadFile(out).value();
  EXPECT_NE(log.find("msg=\"沿用 systemd 保持的监听套接字\" listener=plugin addr=127.0.0.1:" +
                     std::to_string(plugin)),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("启动失败"), std::string::npos) << log;
  EXPECT_EQ(log.find("与配置的地址不同"), std::string::npos) << log;
}

// A passed socket is used wherever it listens; the configuration's address is
// named beside it in a warning. A socket of another name is left alone.
TEST(SocketActivation, APassedSocketAtAnotherAddressIsUsedWithAWarning) {
  TempDir dir;
  HeldSockets sockets({"admin", "plugin", "metrics"});
  const int admin = sockets.Port("admin"), plugin = sockets.Port("plugin");
  const int configured_plugin = testing::FreePort();
  const std::string config = Install(dir, admin, configured_plugin);
  const std::string out = dir / "out.txt";

  ActivatedServer server(sockets, config, dir.path(), out);
  ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(out).value_or("");
  EXPECT_EQ(Fetch(static_cast<std::uint16_t>(plugin), "POST", "/plugin?op=Ping", "{}").status, 200);
  EXPECT_THROW(Fetch(static_cast<std::uint16_t>(configured_plugin), "GET", "/healthz"), std::runtime_error);
  EXPECT_EQ(server.Stop(SIGTERM), 0);

  std::string log = util::ReadFile(out).value();
  EXPECT_NE(
      log.find("level=WARN msg=\"systemd 传入的套接字与配置的地址不同，使用传入的套接字\" listener=plugin "
               "socket=127.0.0.1:" +
               std::to_string(plugin) + " config=127.0.0.1:" + std::to_string(configured_plugin)),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("name=metrics"), std::string::npos) << log;
  EXPECT_EQ(log.find("listener=admin socket="), std::string::npos) << log;
}

// Started by hand (make run, tests, Windows) there are no sockets to take: it
// binds the configured addresses. So too when LISTEN_PID names another
// process: the variables were inherited, not meant for it.
TEST(SocketActivation, WithoutPassedSocketsItBindsItself) {
  for (bool inherited : {false, true}) {
    SCOPED_TRACE(inherited ? "variables of another process" : "no variables");
    TempDir dir;
    const int admin = testing::FreePort(), plugin = testing::FreePort();
    const std::string config = Install(dir, admin, plugin);
    const std::string out = dir / "out.txt";
    std::optional<testing::ScopedEnv> fds, names, pid;
    if (inherited) {
      fds.emplace("LISTEN_FDS", "2");
      names.emplace("LISTEN_FDNAMES", "admin:plugin");
      pid.emplace("LISTEN_PID", std::to_string(::getpid()));
    }
    testing::RunningServer server(config, dir.path(), out);
    ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(out).value_or("");
    EXPECT_EQ(Fetch(static_cast<std::uint16_t>(plugin), "POST", "/plugin?op=Ping", "{}").status, 200);
    EXPECT_EQ(server.Stop(SIGTERM), 0);
    std::string log = util::ReadFile(out).value();
    EXPECT_EQ(log.find("沿用 systemd"), std::string::npos) << log;
    EXPECT_NE(log.find("msg=\"frps Plugin 回调已启动\" addr=127.0.0.1:" + std::to_string(plugin)),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace tollgard
