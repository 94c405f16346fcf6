// The admin API for frps's settings over real HTTP against the App, with the
// frps stand-in verifying saved files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/app_fixture.h"
#include "fixtures/scoped_env.h"
#include "util/fs.h"
#include "util/path.h"

namespace tollgard::api::testing {
namespace {

using tollgard::testing::ScopedEnv;

// Views, previews, saves and downloads frps's settings through the admin API, with secrets stored
// beforehand. Preview and save take the same flat object of string values and merge it over the
// stored settings; a preview just renders the result, while a save also has it verified, installs
// the file and stores the values. Tests compare answers with what the service itself renders, then
// check Stored() and the file on disk to prove what did or did not change. The last test holds a
// verification open through a FIFO to show that requests are still served meanwhile.
constexpr char kStoredToken[] = "stored-token-wxyz";
constexpr char kStoredDashboardPassword[] = "stored-dash-pass";

class AdminSettingsTest : public AppTest {
 protected:
  // frps's file is not called frps.toml here: the download's name must not depend on it.
  void Configure(config::Config& c) override { c.FrpsConfigPath = dir / "data/conf/live-frps.toml"; }

  // The base SetUp must run first, as st() is used right after it. Both secrets are stored here so
  // that tests can tell a kept value from an empty one.
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(st().SetSettings(
        {{"frps.token", kStoredToken}, {"frps.dashboard_password", kStoredDashboardPassword}}));
  }

  service::FrpsSettings Stored() { return app->Service().GetFrpsSettings().value(); }

  // Renders through the service, giving the text that an answer should carry. text.error() is
  // evaluated only when the check fails, since the macro streams its message just then. After a
  // failure the empty string lets the test go on.
  std::string Rendered(const service::FrpsSettings& settings) {
    auto text = app->Service().RenderFrpsTOML(settings);
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
  }

  // Returns the reply unparsed, because the tests need the status and, for refusals, a different
  // set of keys.
  HttpReply Preview(const std::string& body) {
    return AsAdmin("POST", "/api/admin/settings/frps/preview", body);
  }
  HttpReply Save(const std::string& body) { return AsAdmin("POST", "/api/admin/settings/frps", body); }
};

TEST_F(AdminSettingsTest, TheViewHidesBothSecrets) {
  HttpReply reply = AsAdmin("GET", "/api/admin/settings/frps");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"config_path", "dashboard_password_set", "public_addr",
                                                 "runtime", "settings", "token_hint", "token_set"}));
  EXPECT_EQ(v.at("config_path").as_string(), cfg.FrpsConfigPath);
  EXPECT_EQ(v.at("public_addr").as_string(), "frps.example.test");
  EXPECT_EQ(KeysOf(v.at("runtime")).front(), "reachable");
  const json::object& settings = v.at("settings").as_object();
  EXPECT_EQ(settings.size(), 14u);
  EXPECT_EQ(KeysOf(v.at("settings")).front(), "frps.bind_addr");
  // The secret keys stay in the object with empty values, so their absence from the answer is told
  // by the flags beside it and not by a missing key.
  EXPECT_EQ(settings.at("frps.token").as_string(), "");
  EXPECT_EQ(settings.at("frps.dashboard_password").as_string(), "");
  EXPECT_EQ(settings.at("frps.bind_port").as_string(), "7000");
  EXPECT_TRUE(v.at("token_set").as_bool());
  // The hint is the last four characters of the stored token.
  EXPECT_EQ(v.at("token_hint").as_string(), "wxyz");
  EXPECT_TRUE(v.at("dashboard_password_set").as_bool());
  // Searching the raw body also catches a secret that slipped into some other field.
  EXPECT_EQ(reply.body.find(kStoredToken), std::string::npos);
  EXPECT_EQ(reply.body.find(kStoredDashboardPassword), std::string::npos);

  struct Case {
    std::string token;
    bool set;
    std::string hint;
  };
  // Four characters would give away the whole of abcd, so a token that short has no hint; abcde
  // shows bcde. An empty token counts as not set.
  for (const Case& c : std::vector<Case>{{"abcd", true, ""}, {"abcde", true, "bcde"}, {"", false, ""}}) {
    ASSERT_TRUE(st().SetSettings({{"frps.token", c.token}, {"frps.dashboard_password", ""}}));
    json::value view = ParseJson(AsAdmin("GET", "/api/admin/settings/frps"));
    EXPECT_EQ(view.at("token_set").as_bool(), c.set) << c.token;
    EXPECT_EQ(view.at("token_hint").as_string(), c.hint) << c.token;
    EXPECT_FALSE(view.at("dashboard_password_set").as_bool());
  }
}

TEST_F(AdminSettingsTest, PreviewRendersTheMergedInputAndStoresNothing) {
  const service::FrpsSettings before = Stored();
  HttpReply empty = Preview("{}");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(KeysOf(ParseJson(empty)), std::vector<std::string>{"content"});
  EXPECT_EQ(ParseJson(empty).at("content").as_string(), Rendered(before));
  // An unknown key is ignored and leaves the rendered text unchanged.
  EXPECT_EQ(ParseJson(Preview(R"({"frps.unknown":"1"})")).at("content"), ParseJson(empty).at("content"));

  service::FrpsSettings expected = before;
  expected["frps.log_level"] = "debug";
  expected["frps.bind_port"] = "7443";
  // Values are trimmed before merging. A blank token or password means keep the stored one,
  // because the view shows them empty and a form would send them back that way; expected therefore
  // leaves both alone.
  HttpReply merged = Preview(
      R"({"frps.log_level":" debug ","frps.bind_port":"7443","frps.token":"  ","frps.dashboard_password":""})");
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(ParseJson(merged).at("content").as_string(), Rendered(expected));

  struct Case {
    const char* body;
    const char* error;
  };
  // Each value must be a JSON string: the number 7000 is refused as unreadable although the port
  // itself would do. An array and an empty body get the same answer.
  const std::vector<Case> refusals = {
      {R"({"frps.bind_port":"0"})", "frps 控制端口必须在 1-65535 之间"},
      {R"({"frps.log_max_days":"abc"})", "日志保留天数必须是非负整数"},
      {R"({"frps.bind_port":7000})", "请求格式错误"},
      {R"(["frps.bind_port"])", "请求格式错误"},
      {"", "请求格式错误"},
  };
  for (const Case& c : refusals) {
    HttpReply reply = Preview(c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(ErrorOf(reply), c.error) << c.body;
  }
  EXPECT_EQ(Stored(), before);
  // ReadFile fails when there is no file, so this shows that previews have not created one.
  EXPECT_FALSE(util::ReadFile(cfg.FrpsConfigPath));
}

TEST_F(AdminSettingsTest, ASaveAppliesStoresAndRaisesEveryClientsVersion) {
  for (const char* id : {"cli_a", "cli_b"}) {
    // The clients go straight into the store, as only their config_version matters here. The
    // secret hash is a filler, since neither of them signs in.
    store::Client c;
    c.ClientID = id;
    c.Name = id;
    c.SecretHash = "-";
    ASSERT_TRUE(st().CreateClient(c));
  }
  // The port arrives with spaces and must be stored without them, and the empty token must keep
  // the stored one.
  HttpReply reply = Save(R"({"frps.bind_port":" 7443 ","frps.token":""})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  json::value v = ParseJson(reply);
  EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"content", "ok"}));
  EXPECT_TRUE(v.at("ok").as_bool());
  // The fallback text makes a missing file fail the comparison instead of passing for empty
  // content.
  EXPECT_EQ(v.at("content").as_string(), util::ReadFile(cfg.FrpsConfigPath).value_or("<missing>"));
  // Unlike the view, the answer to a save carries the real token, because it is the text of the
  // installed file.
  EXPECT_NE(v.at("content").as_string().find(std::string("auth.token = \"") + kStoredToken + "\""),
            std::string::npos);

  service::FrpsSettings stored = Stored();
  EXPECT_EQ(stored["frps.bind_port"], "7443");
  EXPECT_EQ(stored["frps.token"], kStoredToken);
  auto clients = st().ListClients().value();
  // One save brings both clients to version 2, though neither has a rule that changed.
  for (const auto& c : clients) EXPECT_EQ(c.ConfigVersion, 2) << c.ClientID;
}

TEST_F(AdminSettingsTest, AFailedSaveStoresNothingAndShowsWhatWasRefused) {
  const service::FrpsSettings before = Stored();
  {
    // An empty port is a real value and is refused, unlike an empty secret. The failure is found
    // before rendering, so field names the setting and content is empty.
    HttpReply invalid = Save(R"({"frps.bind_port":""})");
    EXPECT_EQ(invalid.status, 500);
    json::value v = ParseJson(invalid);
    EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"content", "error", "field", "saved"}));
    EXPECT_EQ(v.at("error").as_string(), "frps 控制端口必须在 1-65535 之间");
    EXPECT_EQ(v.at("field").as_string(), "frps.bind_port");
    EXPECT_EQ(v.at("content").as_string(), "");
    EXPECT_FALSE(v.at("saved").as_bool());
  }
  {
    ScopedEnv refuse("FRPS_STANDIN_REFUSE", "unknown key tokn");
    HttpReply refused = Save(R"({"frps.log_level":"warn"})");
    EXPECT_EQ(refused.status, 500);
    json::value v = ParseJson(refused);
    // There is no field key this time: frps turned down the file as a whole, not one setting.
    EXPECT_EQ(KeysOf(v), (std::vector<std::string>{"content", "error", "saved"}));
    EXPECT_TRUE(v.at("error").as_string().starts_with("frps 配置校验失败")) << v.at("error");
    EXPECT_NE(v.at("error").as_string().find("unknown key tokn"), std::string::npos) << v.at("error");
    // The answer shows the text that was refused, rendered from the stored settings with the
    // attempted change, although the change itself is not kept.
    service::FrpsSettings attempted = before;
    attempted["frps.log_level"] = "warn";
    EXPECT_EQ(v.at("content").as_string(), Rendered(attempted));
    EXPECT_FALSE(v.at("saved").as_bool());
  }
  // A body that cannot be read is the caller's error and gets 400, while a readable one with a bad
  // value gets 500 from a save.
  HttpReply unreadable = Save(R"({"frps.bind_port":true})");
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(ErrorOf(unreadable), "请求格式错误");
  EXPECT_EQ(Stored(), before);
}

TEST_F(AdminSettingsTest, WhatFrpsWouldRefuseIsNeitherPreviewedNorInstalled) {
  const service::FrpsSettings before = Stored();
  struct Case {
    const char* body;
    const char* error;
  };
  // The dashboard port may be 0, whereas the control port starts at 1. 7002 is a valid port by
  // itself and fails because the dashboard already uses it.
  const std::vector<Case> cases = {
      {R"({"frps.bind_addr":"not an address"})", "绑定地址必须是 IP 地址"},
      {R"({"frps.dashboard_port":"70000"})", "Dashboard API 端口必须在 0-65535 之间"},
      {R"({"frps.bind_port":"7002"})", "Dashboard API 端口与控制端口不能使用同一端口 7002"},
      {R"({"frps.tls_force":"yes"})", "强制 TLS 必须是 true 或 false"},
      {R"({"frps.log_level":"verbose"})", "日志级别必须是 trace、debug、info、warn、error 之一"},
      {R"({"frps.log_max_days":"-1"})", "日志保留天数必须是非负整数"},
  };
  // The same body goes through both paths. The message must match, but a preview answers 400 and a
  // save 500 with an empty content.
  for (const Case& c : cases) {
    HttpReply preview = Preview(c.body);
    EXPECT_EQ(preview.status, 400) << c.body;
    EXPECT_EQ(ErrorOf(preview), c.error) << c.body;

    HttpReply save = Save(c.body);
    EXPECT_EQ(save.status, 500) << c.body;
    json::value v = ParseJson(save);
    EXPECT_EQ(v.at("error").as_string(), c.error) << c.body;
    EXPECT_EQ(v.at("content").as_string(), "") << c.body;
    EXPECT_FALSE(v.at("saved").as_bool()) << c.body;
  }
  EXPECT_EQ(Stored(), before);
  // The refusals above must not have left even a partial file.
  EXPECT_FALSE(util::ReadFile(cfg.FrpsConfigPath));

  // Accepted counterparts of two refusals: trace is a valid level, and the IPv6 wildcard is a
  // valid address.
  HttpReply trace = Save(R"({"frps.log_level":"trace","frps.bind_addr":"::"})");
  ASSERT_EQ(trace.status, 200) << trace.body;
  EXPECT_EQ(Stored()["frps.log_level"], "trace");
}

TEST_F(AdminSettingsTest, TheDownloadIsRenderedFromTheStoredSettings) {
  HttpReply reply = AsAdmin("GET", "/api/admin/settings/frps/download");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"frps.toml\"");
  // The file contains the token in clear, so no cache may keep a copy.
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.body, Rendered(Stored()));
  // No save has happened yet, so the download cannot have come from the installed file, and making
  // it must not create that file.
  EXPECT_FALSE(util::ReadFile(cfg.FrpsConfigPath));

  // Writing through the store skips the input checks, which would have kept the old token for a
  // blank one. Rendering has to refuse the blank token by itself.
  ASSERT_TRUE(st().SetSettings({{"frps.token", " "}}));
  HttpReply invalid = AsAdmin("GET", "/api/admin/settings/frps/download");
  EXPECT_EQ(invalid.status, 500);
  EXPECT_EQ(ErrorOf(invalid), "全局 token 不能为空");
}

// frps appends to its log file as whoever runs it (often root): the console
// may not point it at another directory.
TEST_F(AdminSettingsTest, TheLogFileStaysInItsDirectory) {
  // The allowed directory is taken from the stored log file, so the test does not depend on where
  // its data lives.
  const std::string dataDir = util::DirName(Stored()["frps.log_file"]);
  const std::string refusal = "日志文件必须是 console 或 " + dataDir + " 下的文件";
  struct Case {
    std::string file;
    bool allowed;
  };
  // Subdirectories are fine. The two paths with dots begin with the right prefix but lead outside,
  // so comparing prefixes without resolving the dots would let them through. A relative name is
  // refused, and so is the directory itself, which is not a file.
  const std::vector<Case> cases = {
      {"console", true},
      {dataDir + "/frps-2.log", true},
      {dataDir + "/old/frps.log", true},
      {"/etc/cron.d/x", false},
      {dataDir + "/../x.log", false},
      {dataDir + "/old/../../x", false},
      {"frps.log", false},
      {dataDir, false},
  };
  for (const Case& c : cases) {
    HttpReply preview = Preview(json::serialize(json::object{{"frps.log_file", c.file}}));
    EXPECT_EQ(preview.status, c.allowed ? 200 : 400) << c.file;
    if (!c.allowed) {
      EXPECT_EQ(ErrorOf(preview), refusal) << c.file;
    }
  }
  const service::FrpsSettings before = Stored();
  HttpReply refused = Save(R"({"frps.log_file":"/etc/cron.d/x"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(ParseJson(refused).at("error").as_string(), refusal);
  EXPECT_EQ(Stored(), before);
  // Preview has accepted this path already; the save shows that it also passes verification and
  // gets stored.
  HttpReply saved = Save(json::serialize(json::object{{"frps.log_file", dataDir + "/frps-2.log"}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The stored value stays acceptable to a save that does not touch it.
  EXPECT_EQ(Save(R"({"frps.log_level":"warn"})").status, 200);
}

class FrpsLogDirTest : public AdminSettingsTest {
 protected:
  // The base version must still run, since it sets the path of frps's file.
  void Configure(config::Config& c) override {
    AdminSettingsTest::Configure(c);
    c.FrpsLogDir = "/var/log/frp";
  }
};

TEST_F(FrpsLogDirTest, TheConfiguredDirectoryIsTheOneAllowed) {
  EXPECT_EQ(Preview(R"({"frps.log_file":"/var/log/frp/frps.log"})").status, 200);
  // With a log directory configured, a file in the test's own data directory is outside it and
  // refused, and the message names the configured one.
  HttpReply elsewhere = Preview(json::serialize(json::object{{"frps.log_file", dir / "data/other.log"}}));
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_EQ(ErrorOf(elsewhere), "日志文件必须是 console 或 /var/log/frp 下的文件");
}

// One I/O thread: a save that ran on it would stop every other request.
class SettingsSaveLaneTest : public AdminSettingsTest {
 protected:
  // Set in the constructor because GoogleTest runs SetUp after it, and the limits have to be in
  // place before the App starts.
  SettingsSaveLaneTest() { limits.io_threads = 1; }
};

// The FIFO opened for writing once a reader (the stand-in, verifying) has it
// open; -1 when none comes within the bound.
int OpenWhenHeld(const std::string& fifo) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    // Without O_NONBLOCK the open would block until a reader came, and the time limit would never
    // be checked. With it, a FIFO that has no reader fails at once with ENXIO.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // ENXIO means no reader yet, so the loop tries again. Other errors will not pass by waiting
    // and are returned as -1 straight away.
    if (fd >= 0 || errno != ENXIO) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

TEST_F(SettingsSaveLaneTest, SavesWaitForFrpsOffTheIOThreadsOneAfterAnother) {
  const std::string fifo = dir / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv log("FRPS_STANDIN_LOG", dir / "verify.log");
  Admin();  // signed in before the saves

  // Held in an optional so that it can be undone halfway through the test, while the log variable
  // above stays set to the end.
  std::optional<ScopedEnv> hold(std::in_place, "FRPS_STANDIN_HOLD", fifo);
  // The async policy is needed: a deferred call would not start until get(), and the wait for the
  // reader below would run out.
  std::future<HttpReply> first =
      std::async(std::launch::async, [this] { return Save(R"({"frps.bind_port":"7001"})"); });
  int release = OpenWhenHeld(fifo);
  ASSERT_GE(release, 0) << "the first save's verification never began";
  hold.reset();  // later verifications run freely

  // frps is verifying the first save: the one I/O thread still serves.
  EXPECT_EQ(Call("GET", "/healthz").status, 200);
  // With a single I/O thread, this request would hang if the save occupied it. It also shows that
  // reading the settings does not wait for a save in progress.
  EXPECT_EQ(AsAdmin("GET", "/api/admin/settings/frps").status, 200);
  EXPECT_EQ(Login(kAdminName, kAdminPassword).status, 200);
  std::future<HttpReply> second =
      std::async(std::launch::async, [this] { return Save(R"({"frps.bind_port":"7003"})"); });
  ::close(release);

  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  // The second save's port is the one that remains, so the saves did not overwrite each other out
  // of order.
  EXPECT_EQ(Stored()["frps.bind_port"], "7003");  // 7002 is the dashboard's port
  std::string verifications = util::ReadFile(dir / "verify.log").value_or("");
  EXPECT_EQ(std::count(verifications.begin(), verifications.end(), '\n'), 2) << verifications;
}

}  // namespace
}  // namespace tollgard::api::testing
