#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "service/service.h"
#include "store/store.h"
#include "support/raw_sql.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::service {

// A Service over a real database in a temp dir, with frps's file under the
// data directory, the stand-in as frps, restarts switched off and no pause.
class FrpsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = config::Default();
    cfg.DataDir = dir / "data";
    cfg.FrpsConfigPath = dir / "data/frps.toml";
    cfg.FrpsBin = FRPS_STANDIN_BIN;
    cfg.FrpsRestart = "none";
    cfg.LogFile = "";
    auto opened = store::Store::Open(dir / "data/tollgard.db");
    ASSERT_TRUE(opened) << opened.error().message();
    st = std::move(*opened);
    svc = std::make_unique<Service>(*st, cfg);
    svc->Timings.restartPause = std::chrono::milliseconds(0);
  }

  void TearDown() override {
    if (svc) svc->StopBackground();
  }

  // The settings after EnsureSettings, with a known token and password.
  FrpsSettings SeededSettings() {
    auto seeded = svc->EnsureSettings();
    EXPECT_TRUE(seeded) << seeded.error().message();
    auto stored = st->SetSettings({{"frps.token", "tok"}, {"frps.dashboard_password", "dash-pass"}});
    EXPECT_TRUE(stored) << stored.error().message();
    auto settings = svc->GetFrpsSettings();
    EXPECT_TRUE(settings) << settings.error().message();
    return settings.value_or(FrpsSettings{});
  }

  std::int64_t AddClient(const std::string& clientID) {
    store::Client c;
    c.ClientID = clientID;
    c.Name = clientID;
    c.SecretHash = "hash";
    c.Enabled = true;
    auto created = st->CreateClient(c);
    EXPECT_TRUE(created) << created.error().message();
    return c.ID;
  }

  std::int64_t AddRule(std::int64_t client, const std::string& frpName, const std::string& type,
                       bool enabled = true) {
    store::Proxy p;
    p.ClientID = client;
    p.Name = frpName.substr(frpName.find('.') + 1);
    p.FrpName = frpName;
    p.Type = type;
    p.LocalIP = "127.0.0.1";
    p.LocalPort = 80;
    p.ExtraConfig = "{}";
    p.Enabled = enabled;
    auto created = st->CreateProxy(p);
    EXPECT_TRUE(created) << created.error().message();
    return p.ID;
  }

  store::Client ClientRow(const std::string& clientID) {
    auto c = st->GetClientByClientID(clientID);
    EXPECT_TRUE(c) << clientID << ": " << c.error().message();
    return c.value_or(store::Client{});
  }

  // Runs raw SQL on a second connection, for rows the Store cannot arrange.
  void Exec(const std::string& sql) { tollgard::testing::ExecRawSql(dir / "data/tollgard.db", sql); }

  std::string ReadText(const std::string& path) { return util::ReadFile(path).value_or("<missing>"); }

  // Polls `done` until it holds; false when `limit` passes first.
  template <typename Predicate>
  static bool WaitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  testing::TempDir dir;
  config::Config cfg;
  std::unique_ptr<store::Store> st;
  std::unique_ptr<Service> svc;
};

}  // namespace tollgard::service
