/*
 * Gives each service test its own database and a Service on top of it. Tests call the code under
 * test through svc() and arrange or inspect rows through st(), past the service's checks. A
 * derived fixture with its own SetUp must run this one first, since both accessors dereference
 * pointers that are null until then.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/config.h"
#include "service/service.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tollgard::service {

// A Service over a fresh database file per test. Clients are arranged through
// the Store (no bcrypt) with the defaults a new client gets.
class DomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = config::Default();
    cfg_.DataDir = dir_.path().string();
    cfg_.PublicAddr = "frp.example.com";
    auto opened = store::Store::Open(dir_ / "tollgard.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    svc_ = std::make_unique<Service>(*store_, cfg_);
  }

  store::Store& st() { return *store_; }
  Service& svc() { return *svc_; }

  store::Client AddClient(const std::string& client_id, const std::string& name = "host") {
    store::Client c;
    c.ClientID = client_id;
    c.Name = name;
    // Not a bcrypt hash, so no secret matches this client; a test of logins must store a real one
    // first.
    c.SecretHash = std::string("x");
    c.SecretHint = std::string("abcd");
    c.Enabled = true;
    c.AllowTCP = c.AllowUDP = c.AllowHTTP = c.AllowHTTPS = true;
    c.AllowRemotePort = c.AllowCustomDomain = true;
    c.MaxProxies = 10;
    auto r = st().CreateClient(c);
    EXPECT_TRUE(r) << r.error().message();
    // Read back for what the store fills in, such as ConfigVersion, which is not set above.
    return *st().GetClientByID(c.ID);
  }

  std::int64_t Version(std::int64_t client) { return st().GetClientByID(client)->ConfigVersion; }

  static ProxyInput Tcp(const std::string& name, std::int64_t remote_port, bool enabled = true) {
    ProxyInput in;
    in.Name = name;
    in.Type = "tcp";
    in.LocalPort = 22;
    in.RemotePort = remote_port;
    in.Enabled = enabled;
    return in;
  }

  static ProxyInput Http(const std::string& name, const std::string& domains, bool enabled = true) {
    ProxyInput in;
    in.Name = name;
    in.Type = "http";
    in.LocalPort = 80;
    in.CustomDomains = domains;
    in.Enabled = enabled;
    return in;
  }

  // Members are destroyed in reverse order, so the Service and then the Store go before the
  // directory holding the database file.
  tollgard::testing::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<Service> svc_;
};

}  // namespace tollgard::service
