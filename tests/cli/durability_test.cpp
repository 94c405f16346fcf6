// The real executable killed with SIGKILL in the middle of a write load, again
// and again: each time the database is intact and holds every admin write
// that was answered with success. frps's calls are answered before their rows
// are written (a kill may lose those rows), but a clean stop writes them all.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "cli/running_server.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

namespace json = boost::json;
using testing::FreePort;
using testing::RunningServer;
using testing::TempDir;
using tollgard::testing::Fetch;
using tollgard::testing::HttpReply;

constexpr char kPassword[] = "durable-pass-1";

// The rows every acknowledged write must have left, by table.
struct Acknowledged {
  std::mutex mu;
  std::condition_variable grew;
  std::set<std::string> clients;  // client_id
  std::set<std::string> proxies;  // frp_name
  std::size_t total = 0;

  void Add(std::set<std::string>& into, std::string key) {
    std::lock_guard lock(mu);
    into.insert(std::move(key));
    ++total;
    grew.notify_all();
  }
};

// One column of every row a query gives, read by a connection of our own.
std::set<std::string> Column(sqlite3* db, const std::string& sql) {
  std::set<std::string> out;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW)
    out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return out;
}

// The keys of `want` missing from `have`.
std::vector<std::string> Missing(const std::set<std::string>& want, const std::set<std::string>& have) {
  std::vector<std::string> out;
  for (const std::string& key : want) {
    if (!have.contains(key)) out.push_back(key);
  }
  return out;
}

class Durability : public ::testing::Test {
 protected:
  void SetUp() override {
    config = dir / "tollgard-web.toml";
    ASSERT_TRUE(util::WriteFile(config,
                                "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                    "\nplugin_port = " + std::to_string(plugin) + "\nfrps_bin = \"" +
                                    FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n",
                                0600));
    auto init =
        testing::RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password", kPassword}, dir.path());
    ASSERT_EQ(init.status, 0) << init.out;
  }

  // frps's CloseProxy for `name`; whether it was allowed.
  bool CloseProxy(const std::string& name) {
    HttpReply r = Fetch(plugin, "POST", "/plugin",
                        R"({"op":"CloseProxy","content":{"user":{"user":"u","metas":{},"run_id":"r"},)"
                        R"("proxy_name":")" +
                            name + R"("}})");
    return r.status == 200 && r.body.find("\"reject\":false") != std::string::npos;
  }

  // Signs in as the admin: the headers that authenticate the next requests.
  std::vector<std::pair<std::string, std::string>> SignIn() {
    HttpReply reply = Fetch(admin, "POST", "/api/admin/login",
                            json::serialize(json::object{{"username", "admin"}, {"password", kPassword}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::string cookie = reply.Header("Set-Cookie");
    std::string csrf(json::parse(reply.body).at("csrf_token").as_string());
    return {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"X-CSRF-Token", csrf}};
  }

  // Runs `write` over and over on a thread until the server stops answering.
  void Hammer(std::vector<std::jthread>& load, std::function<void(int)> write) {
    load.emplace_back([write = std::move(write)] {
      try {
        for (int i = 0;; ++i) write(i);
      } catch (const std::exception&) {
        // The server was killed.
      }
    });
  }

  // The database as the killed server left it: intact and holding `acked`.
  void ExpectEveryAcknowledgedWrite(const std::string& when) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "data/tollgard.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    EXPECT_EQ(Column(db, "PRAGMA integrity_check"), std::set<std::string>{"ok"}) << when;
    std::lock_guard lock(acked.mu);
    EXPECT_EQ(Missing(acked.clients, Column(db, "SELECT client_id FROM clients")), std::vector<std::string>{})
        << when;
    EXPECT_EQ(Missing(acked.proxies, Column(db, "SELECT frp_name FROM proxies")), std::vector<std::string>{})
        << when;
    sqlite3_close(db);
  }

  TempDir dir;
  int admin = FreePort();
  int plugin = FreePort();
  std::string config;
  Acknowledged acked;
};

TEST_F(Durability, KilledMidWriteLosesNothingItAcknowledged) {
  for (int round = 0; round < 3; ++round) {
    const std::string tag = fmt::format("r{}", round);
    RunningServer server(config, dir.path(), dir / "out.txt");
    ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
    ASSERT_TRUE(testing::WaitAnswering(plugin));
    auto auth = SignIn();

    // One client per round owns the round's proxy rules.
    HttpReply owner = Fetch(admin, "POST", "/api/admin/clients",
                            json::serialize(json::object{{"name", "owner " + tag}}), auth);
    ASSERT_EQ(owner.status, 200) << owner.body;
    json::value ownerClient = json::parse(owner.body).at("client");
    acked.Add(acked.clients, std::string(ownerClient.at("client_id").as_string()));
    const std::int64_t ownerID = ownerClient.at("id").as_int64();
    const std::size_t before = acked.total;

    std::vector<std::jthread> load;
    Hammer(load, [&](int i) {
      HttpReply r =
          Fetch(admin, "POST", "/api/admin/clients",
                json::serialize(json::object{{"name", "c " + tag + " " + std::to_string(i)}}), auth);
      if (r.status == 200) {
        acked.Add(acked.clients, std::string(json::parse(r.body).at("client").at("client_id").as_string()));
      }
    });
    Hammer(load, [&](int i) {
      json::object rule{
          {"client_id", ownerID}, {"name", tag + "p" + std::to_string(i)},          {"type", "tcp"},
          {"local_port", 22},     {"remote_port", 20000 + round * 1000 + i % 1000}, {"enabled", false}};
      HttpReply r = Fetch(admin, "POST", "/api/admin/proxies", json::serialize(rule), auth);
      if (r.status == 200)
        acked.Add(acked.proxies, std::string(json::parse(r.body).at("frp_name").as_string()));
    });
    // frps's calls as a load beside them: their rows are written behind.
    Hammer(load, [&](int i) { (void)CloseProxy("gone." + tag + "." + std::to_string(i)); });

    {
      // Killed while the writes pour in.
      std::unique_lock lock(acked.mu);
      ASSERT_TRUE(acked.grew.wait_for(lock, std::chrono::seconds(30), [&] {
        return acked.total >= before + 40;
      })) << util::ReadFile(dir / "out.txt").value_or("");
    }
    EXPECT_EQ(server.Stop(SIGKILL), -1);
    load.clear();
    ExpectEveryAcknowledgedWrite("after kill " + std::to_string(round + 1));
  }

  // A last start finds everything and still lets the admin in.
  RunningServer server(config, dir.path(), dir / "out.txt");
  ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  HttpReply list = Fetch(admin, "GET", "/api/admin/clients", "", SignIn());
  ASSERT_EQ(list.status, 200);
  // Writes cut off before their answer may be there too.
  EXPECT_GE(json::parse(list.body).as_array().size(), acked.clients.size());
  std::set<std::string> closed;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "gone.last." + std::to_string(i);
    if (CloseProxy(name)) closed.insert(name);
  }
  EXPECT_EQ(closed.size(), 50u);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  ExpectEveryAcknowledgedWrite("after a clean stop");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "data/tollgard.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  EXPECT_EQ(Missing(closed, Column(db, "SELECT frp_name FROM connection_logs WHERE event='proxy_stop'")),
            std::vector<std::string>{});
  sqlite3_close(db);
}

}  // namespace
}  // namespace tollgard
