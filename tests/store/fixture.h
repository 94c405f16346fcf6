#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/raw_sql.h"
#include "support/temp_dir.h"

namespace tollgard::store {

// One text value of a query (first column of the first row) on the database
// at `path`, through a connection of its own; "" when none.
inline std::string ScalarAt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// A fresh database file in its own temp dir for every test, plus a second raw
// connection for arranging rows the Store cannot write and reading columns it
// does not return.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "tollgard.db";
    auto opened = Store::Open(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    st_ = std::move(*opened);
  }

  Store& st() { return *st_; }

  // Runs raw SQL on a separate connection; fails the test on an error.
  void Exec(const std::string& sql) { tollgard::testing::ExecRawSql(path_, sql); }

  // One text value of a query (first column of the first row), "" when none.
  std::string Scalar(const std::string& sql) { return ScalarAt(path_, sql); }

  // A client with the defaults a new client gets; the store writes it as given.
  Client NewClient(const std::string& client_id, const std::string& name = "host") {
    Client c;
    c.ClientID = client_id;
    c.Name = name;
    c.SecretHash = "hash-" + client_id;
    c.SecretHint = "hint";
    c.Enabled = true;
    c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = true;
    c.AllowRemotePort = c.AllowCustomDomain = true;
    c.MaxProxies = 10;
    return c;
  }

  std::int64_t AddClient(const std::string& client_id) {
    Client c = NewClient(client_id);
    auto r = st().CreateClient(c);
    EXPECT_TRUE(r) << r.error().message();
    return c.ID;
  }

  Proxy NewProxy(std::int64_t client, const std::string& name, const std::string& frp_name) {
    Proxy p;
    p.ClientID = client;
    p.Name = name;
    p.FrpName = frp_name;
    p.Type = "tcp";
    p.LocalIP = "127.0.0.1";
    p.LocalPort = 22;
    p.RemotePort = 6000;
    p.ExtraConfig = "{}";
    p.Enabled = true;
    return p;
  }

  std::int64_t AddProxy(std::int64_t client, const std::string& name, const std::string& frp_name,
                        bool enabled = true) {
    Proxy p = NewProxy(client, name, frp_name);
    p.Enabled = enabled;
    auto r = st().CreateProxy(p);
    EXPECT_TRUE(r) << r.error().message();
    return p.ID;
  }

  testing::TempDir dir_;
  std::string path_;
  std::unique_ptr<Store> st_;
};

}  // namespace tollgard::store
