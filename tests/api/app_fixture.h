#pragma once

// The real App on loopback port 0 over a database in a temp dir, with helpers
// to sign in as an admin and to speak to the admin, agent and plugin APIs.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_doubles.h"
#include "api/server.h"
#include "app/app.h"
#include "config/config.h"
#include "service/auth.h"
#include "support/http_test_client.h"
#include "support/raw_sql.h"
#include "support/temp_dir.h"

namespace tollgard::api::testing {

namespace json = boost::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kAdminName[] = "admin";
inline constexpr char kAdminPassword[] = "admin-pass-1";

// The admin password's hash, made once per test binary (bcrypt is slow).
inline const std::string& AdminPasswordHash() {
  static const std::string hash = service::HashPassword(kAdminPassword).value();
  return hash;
}

// A signed-in browser: its session cookie and CSRF token.
struct AdminSession {
  std::string token;
  std::string csrf;
};

// The members of a JSON object in the order the answer wrote them.
inline std::vector<std::string> KeysOf(const json::value& v) {
  std::vector<std::string> keys;
  for (const auto& member : v.as_object()) keys.emplace_back(member.key());
  return keys;
}

inline json::value ParseJson(const HttpReply& reply) {
  boost::system::error_code ec;
  json::value v = json::parse(reply.body, ec);
  EXPECT_FALSE(ec) << "not JSON: " << reply.body;
  return v;
}

// The error object's message, checking the error shape on the way: `error`,
// and `field` when the refusal names the input field it is about.
inline std::string ErrorOf(const HttpReply& reply) {
  json::value v = ParseJson(reply);
  const bool shaped =
      v.is_object() && v.as_object().contains("error") &&
      (v.as_object().size() == 1 ||
       (v.as_object().size() == 2 && v.as_object().contains("field") && v.at("field").is_string()));
  if (!shaped) return "<" + reply.body + ">";
  return std::string(v.at("error").as_string());
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = config::Default();
    cfg.DataDir = dir / "data";
    cfg.AdminAddr = "127.0.0.1";
    cfg.AdminPort = 0;
    cfg.PluginAddr = "127.0.0.1";
    cfg.PluginPort = 0;
    cfg.PublicAddr = "frps.example.test";
    cfg.FrpsConfigPath = dir / "data/frps.toml";
    cfg.FrpsBin = FRPS_STANDIN_BIN;
    cfg.FrpsRestart = "none";
    cfg.FrpsDashboard = "http://127.0.0.1:1";  // nothing listens: frps unreachable
    cfg.LogFile = "";
    Configure(cfg);
    auto made = app::App::New(cfg);
    ASSERT_TRUE(made) << made.error().message();
    app = std::move(*made);
    if (StartsWithAdmin()) {
      auto admin = app->Store().CreateAdmin(kAdminName, AdminPasswordHash(), "admin");
      ASSERT_TRUE(admin) << admin.error().message();
      adminID = admin->ID;
    }
    api().Timings = timings;
    InstallClock(api(), clock);
    passwordChecks.Install(api());
    runner = std::jthread([this](std::stop_token stop) { served = app->Run(stop, limits); });
    auto ports = app->WaitListening();
    ASSERT_NE(ports.admin, 0);
    ASSERT_NE(ports.plugin, 0);
    adminPort = static_cast<std::uint16_t>(ports.admin);
    pluginPort = static_cast<std::uint16_t>(ports.plugin);
    // The synchronisation's first pass (frps unreachable: every client
    // offline) must not land in the middle of a test.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app->Service().FrpsRuntime().LastSync.empty() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app->Service().FrpsRuntime().LastSync.empty()) << "no synchronisation pass";
  }

  void TearDown() override { Stop(); }

  // Ends Run and closes the App; the result of Run is in `served`.
  void Stop() {
    if (runner.joinable()) {
      runner.request_stop();
      runner.join();
    }
    if (app) app->Close();
  }

  // Lets a test change the configuration before the App is made.
  virtual void Configure(config::Config&) {}
  // Whether the database holds the admin kAdminName before serving starts.
  virtual bool StartsWithAdmin() { return true; }

  Server& api() { return app->Api(); }
  store::Store& st() { return app->Store(); }

  HttpReply Call(std::string_view method, std::string_view target, std::string_view body = {},
                 const Headers& headers = {}) {
    return Fetch(adminPort, method, target, body, headers);
  }

  HttpReply Login(const std::string& username, const std::string& password, const Headers& headers = {}) {
    json::object body{{"username", username}, {"password", password}};
    return Call("POST", "/api/admin/login", json::serialize(body), headers);
  }

  // Signs in as the fixture's admin (one bcrypt check).
  AdminSession SignIn(const std::string& password = kAdminPassword) {
    HttpReply reply = Login(kAdminName, password);
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::string cookie = reply.Header("Set-Cookie");
    std::string prefix = "tollgard_session=";
    AdminSession s;
    if (cookie.starts_with(prefix)) s.token = cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
    if (reply.status == 200) s.csrf = std::string(ParseJson(reply).at("csrf_token").as_string());
    return s;
  }

  // A request with the session's cookie and CSRF header.
  HttpReply As(const AdminSession& s, std::string_view method, std::string_view target,
               std::string_view body = {}) {
    return Call(method, target, body, {{"Cookie", "tollgard_session=" + s.token}, {"X-CSRF-Token", s.csrf}});
  }

  // The admin session made at first use.
  const AdminSession& Admin() {
    if (admin_.token.empty()) admin_ = SignIn();
    return admin_;
  }
  HttpReply AsAdmin(std::string_view method, std::string_view target, std::string_view body = {}) {
    return As(Admin(), method, target, body);
  }

  // A client made through the admin API: its row id, client_id and secret.
  struct NewClient {
    std::int64_t id = 0;
    std::string clientID;
    std::string secret;
  };
  NewClient CreateClient(const std::string& name) {
    HttpReply reply = AsAdmin("POST", "/api/admin/clients", json::serialize(json::object{{"name", name}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (reply.status != 200) return {};
    json::value v = ParseJson(reply);
    return NewClient{v.at("client").at("id").as_int64(),
                     std::string(v.at("client").at("client_id").as_string()),
                     std::string(v.at("secret").as_string())};
  }

  // An agent token for the client (one bcrypt check).
  std::string AgentToken(const NewClient& c) {
    HttpReply reply =
        Call("POST", "/api/client/v1/auth",
             json::serialize(json::object{{"client_id", c.clientID}, {"client_key", c.secret}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? std::string(ParseJson(reply).at("token").as_string()) : "";
  }

  HttpReply AsAgent(const std::string& token, std::string_view method, std::string_view target,
                    std::string_view body = {}) {
    return Call(method, target, body, {{"Authorization", "Bearer " + token}});
  }

  // Runs raw SQL on a second connection, for rows the Store cannot arrange.
  void Exec(const std::string& sql) { tollgard::testing::ExecRawSql(dir / "data/tollgard.db", sql); }

  tollgard::testing::TempDir dir;
  config::Config cfg;
  // Short enough for tests; a test may change them before SetUp.
  ApiTimings timings{.configDeadline = std::chrono::milliseconds(400),
                     .configDeadlineStep = std::chrono::milliseconds(50)};
  tollgard::testing::ManualClock clock;  // behind the sessions, agent tokens and throttle
  PasswordCheckLog passwordChecks;
  app::ServeLimits limits{.connection = {}, .shutdown_budget = std::chrono::seconds(8), .io_threads = 2};
  std::unique_ptr<app::App> app;
  std::int64_t adminID = 0;
  std::uint16_t adminPort = 0;
  std::uint16_t pluginPort = 0;
  util::Result<void> served;
  std::jthread runner;

 private:
  AdminSession admin_;
};

}  // namespace tollgard::api::testing
