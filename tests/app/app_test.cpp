/*
 * Builds an App from a loopback configuration and checks it from outside. The AppNew tests look at
 * what construction leaves on disk and how it fails. The AppRun tests go through Start, which
 * launches Run on a second thread and returns once the ports are known, then send real requests
 * and read the outcome of Run from the future.
 */
#include "app/app.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "support/http_test_client.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::app {
namespace {

using tollgard::testing::Fetch;
using tollgard::testing::TempDir;
using tollgard::testing::TestConnection;

// Port 0 lets the system choose free ports, so a test must take the real numbers from
// WaitListening, not from the configuration. All files stay under the temporary directory.
config::Config LoopbackConfig(const TempDir& dir) {
  config::Config cfg = config::Default();
  cfg.DataDir = dir / "data";
  cfg.AdminAddr = "127.0.0.1";
  cfg.AdminPort = 0;
  cfg.PluginAddr = "127.0.0.1";
  cfg.PluginPort = 0;
  cfg.FrpsConfigPath = dir / "data/frps.toml";
  cfg.FrpsDashboard = "http://127.0.0.1:1";  // nothing listens: the sync pass fails fast
  cfg.LogFile = "";
  return cfg;
}

TEST(AppNew, FreshDataDirectoryGetsDatabaseAndDefaultSettings) {
  TempDir dir;
  config::Config cfg = LoopbackConfig(dir);
  // None of these three levels exists yet, so New has to create the whole chain before it can open
  // the database.
  cfg.DataDir = dir / "a/b/data";
  auto app = App::New(cfg);
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/data/tollgard.db"));
  auto settings = (*app)->Store().GetSettings().value();
  EXPECT_EQ(settings.size(), 14u);
  EXPECT_EQ(settings.at("frps.bind_port"), "7000");
  EXPECT_TRUE(settings.at("frps.token").starts_with("tollgard_"));
}

TEST(AppNew, DataDirectoryFailures) {
  TempDir dir;
  config::Config cfg = LoopbackConfig(dir);
  cfg.DataDir = "";
  auto empty = App::New(cfg);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("创建数据目录失败: ")) << empty.error().message();

  // A regular file as a path component makes creating the directory fail whatever the user's
  // rights, even for root.
  ASSERT_TRUE(util::WriteFile(dir / "file", "x", 0600));
  cfg.DataDir = dir / "file/data";
  auto blocked = App::New(cfg);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("创建数据目录失败: ")) << blocked.error().message();
}

// Serves on two free ports until `stop`; the result of Run arrives in the future.
struct Running {
  // Declared before result and so destroyed after it: a future from std::async waits in its
  // destructor for Run to return, and Run uses the app until then.
  std::unique_ptr<App> app;
  std::stop_source stop;
  std::future<util::Result<void>> result;
  App::Ports ports;
};

Running Start(config::Config& cfg, ServeLimits limits = {}) {
  Running r;
  r.app = App::New(cfg).value();
  App* app = r.app.get();
  // The lambda holds the plain pointer and a stop token, not r, so both stay valid when the
  // Running is moved to the caller.
  r.result = std::async(std::launch::async,
                        [app, token = r.stop.get_token(), limits] { return app->Run(token, limits); });
  r.ports = app->WaitListening();
  return r;
}

TEST(AppRun, ServesBothListenersAndStopsOnRequest) {
  TempDir dir;
  config::Config cfg = LoopbackConfig(dir);
  Running r = Start(cfg);
  ASSERT_NE(r.ports.admin, 0);
  ASSERT_NE(r.ports.plugin, 0);

  auto health = Fetch(r.ports.admin, "GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n");

  // The plugin route lives only on the plugin listener.
  auto on_admin = Fetch(r.ports.admin, "POST", "/plugin", "{}");
  EXPECT_EQ(on_admin.status, 405);
  auto other = Fetch(r.ports.plugin, "GET", "/healthz");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "404 page not found\n");
  auto plugin = Fetch(r.ports.plugin, "POST", "/plugin?op=Ping", "{\"version\":\"0.1.0\",\"op\":\"Ping\"}");
  EXPECT_EQ(plugin.status, 200);

  // The order matters: request the stop, wait in get until Run has returned, and only then close
  // the app.
  r.stop.request_stop();
  auto done = r.result.get();
  EXPECT_TRUE(done) << done.error().message();
  r.app->Close();
}

TEST(AppRun, AdminPortTakenEndsRunAndClosesThePluginListener) {
  // Hold a port so the admin listener cannot bind it.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one; getsockname writes it back into addr for
  // cfg.AdminPort.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);

  TempDir dir;
  config::Config cfg = LoopbackConfig(dir);
  cfg.AdminPort = ntohs(addr.sin_port);
  Running r = Start(cfg);
  EXPECT_EQ(r.ports.admin, 0);
  // No stop is requested here: get returns because Run ends by itself with the error.
  auto done = r.result.get();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("管理服务启动失败: listen tcp 127.0.0.1:"))
      << done.error().message();
  // The plugin listener is closed too.
  ASSERT_NE(r.ports.plugin, 0);
  EXPECT_THROW(TestConnection probe(r.ports.plugin), std::runtime_error);
  ::close(holder);
}

TEST(AppRun, StopClosesIdleKeptAliveConnections) {
  TempDir dir;
  config::Config cfg = LoopbackConfig(dir);
  Running r = Start(cfg);
  TestConnection idle(r.ports.admin);
  idle.SendRequest("GET", "/healthz");
  // Reading the whole reply first leaves the connection idle, with no request in flight, when the
  // stop arrives.
  ASSERT_TRUE(idle.ReadReply());
  r.stop.request_stop();
  EXPECT_TRUE(idle.ClosedByServer());
  auto done = r.result.get();
  EXPECT_TRUE(done) << done.error().message();
}

}  // namespace
}  // namespace tollgard::app
