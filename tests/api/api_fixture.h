/*
 * Gives each test its own Server behind an admin and a plugin listener, with the store in a
 * temporary directory. SetUp builds from the bottom up, configuration, store, service and Server,
 * and opens the listeners last, on ports the tests ask for afterwards. TearDown goes the other
 * way: it closes the listeners, joins the Server's workers and stops the I/O threads before the
 * members are destroyed.
 */
#pragma once

// The API Server over a fresh database, served on loopback port 0 on both
// listeners, as the application serves it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api_doubles.h"
#include "api/server.h"
#include "config/config.h"
#include "http/http_server.h"
#include "http/io_threads.h"
#include "service/service.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "web/file_tree.h"

namespace tollgard::api::testing {

// The console tree the tests serve.
inline const web::FileTree& TestConsole() {
  static const web::FileTree tree{
      {"index.html", "<!doctype html><title>console</title>"},
      {"assets/app.js", "console.log(1)"},
      {"assets/app.css", "body{}"},
  };
  return tree;
}

class ApiTest : public ::testing::Test {
 protected:
  explicit ApiTest(int io_threads = 2) : io_(io_threads) {}

  void SetUp() override {
    cfg_ = config::Default();
    cfg_.DataDir = dir_.path().string();
    auto opened = store::Store::Open(dir_ / "tollgard.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    svc_ = std::make_unique<service::Service>(*store_, cfg_);
    api_ = std::make_unique<Server>(*svc_, cfg_, TestConsole());
    // Installed before either listener starts, so no request can run while the check is being
    // replaced.
    password_checks_.Install(*api_);
    admin_ = std::make_unique<http::HttpServer>(io_, api_->Handler(), http::ConnectionLimits{});
    admin_->SetAnswerObserver(Server::Observer());
    plugin_ = std::make_unique<http::HttpServer>(io_, api_->PluginHandler(), http::ConnectionLimits{});
    for (http::HttpServer* server : {admin_.get(), plugin_.get()}) {
      auto listened = server->Listen("127.0.0.1", 0);
      ASSERT_TRUE(listened) << listened.error().message();
      server->Start();
    }
  }

  void TearDown() override {
    // TearDown also runs after an assertion in SetUp has failed, when the later pointers are still
    // null.
    if (admin_) admin_->Close();
    if (plugin_) plugin_->Close();
    if (api_) api_->JoinWorkers();
    io_.Stop();
  }

  std::uint16_t admin_port() const { return admin_->Port(); }
  std::uint16_t plugin_port() const { return plugin_->Port(); }
  store::Store& st() { return *store_; }
  service::Service& svc() { return *svc_; }

  // Declared first and so destroyed last: the directory outlives the store whose database file
  // lies in it.
  tollgard::testing::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<service::Service> svc_;
  PasswordCheckLog password_checks_;  // outlives the Server that calls it
  std::unique_ptr<Server> api_;
  http::IoThreads io_;
  std::unique_ptr<http::HttpServer> admin_;
  std::unique_ptr<http::HttpServer> plugin_;
};

}  // namespace tollgard::api::testing
