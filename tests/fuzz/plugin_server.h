#pragma once

// The API server over a fresh database holding the clients the plugin inputs
// name, and a way to run one of its handlers to the end on the calling thread.

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/server.h"
#include "check.h"
#include "config/config.h"
#include "service/service.h"
#include "store/store.h"
#include "web/file_tree.h"

namespace tollgard::fuzz {

// A client as stored, with the secret its hash was made from. The hashes are
// bcrypt at cost 4, so that a login that finds its client stays quick.
struct KnownClient {
  std::string_view id;
  std::string_view key;
  std::string_view hash;
  bool enabled;
  std::string_view types;  // the allowed frp types, separated by blanks
  bool remote_port;
  std::int64_t port_low, port_high;  // the allowed remote ports
  bool custom_domain;
  bool subdomain;
};

inline bool AllowsType(const KnownClient& c, std::string_view type) {
  std::string types = " " + std::string(c.types) + " ";
  return types.find(" " + std::string(type) + " ") != std::string::npos;
}

inline const std::vector<KnownClient>& KnownClients() {
  static const std::vector<KnownClient> clients = {
      {"c1", "k1-secret", "$2a$04$/Tp8M.K4.vqSjwxsJYCMTufpU4gBp5c52cM1mRKQM4SmeWwsA65ey", true,
       "tcp udp http https stcp", true, 17000, 17100, true, true},
      {"c2", "k2", "$2a$04$wpItTmZVPkItaKjHrFe.6.YP.SgExBNPR0lkli0LaiqUGy1aMwGJG", true, "tcp http", true, 1,
       65535, false, false},
      {"c3", "k3", "$2a$04$7b1Qlsc1Dje6AiEz7H2a3.Q3vYX4KlnS5YH8CreTil2eoHBOA99Pe", false,
       "tcp udp http https stcp sudp", true, 1, 65535, true, true},
  };
  return clients;
}

inline const KnownClient* FindKnownClient(std::string_view id) {
  for (const auto& c : KnownClients()) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

class PluginServer {
 public:
  PluginServer() : dir_(MakeDir()) {
    cfg_ = config::Default();
    cfg_.DataDir = dir_.string();
    auto opened = store::Store::Open((dir_ / "tollgard.db").string());
    FUZZ_CHECK(opened.has_value());
    store_ = std::move(*opened);
    for (const auto& known : KnownClients()) AddClient(known);
    svc_ = std::make_unique<service::Service>(*store_, cfg_);
    server_ = std::make_unique<api::Server>(*svc_, cfg_, assets_);
  }
  ~PluginServer() {
    server_->JoinWorkers();
    server_.reset();
    svc_.reset();
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PluginServer(const PluginServer&) = delete;
  PluginServer& operator=(const PluginServer&) = delete;

  api::Server& server() { return *server_; }

  // Runs `call` on a private io_context until it ends; an exception it lets
  // out escapes from here and ends the run.
  template <typename T>
  static T RunToEnd(boost::asio::awaitable<T> call) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(call), [&out](std::exception_ptr failure, T value) {
      if (failure) std::rethrow_exception(failure);
      out = std::move(value);
    });
    io.run();
    FUZZ_CHECK(out.has_value());
    return std::move(*out);
  }

 private:
  // Memory-backed when the system has /dev/shm: every plugin call commits
  // rows, and a disk would sync each commit.
  static std::filesystem::path MakeDir() {
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tollgard-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }

  void AddClient(const KnownClient& known) {
    store::Client c;
    c.ClientID = std::string(known.id);
    c.Name = c.ClientID;
    c.SecretHash = std::string(known.hash);
    c.Enabled = known.enabled;
    c.AllowTCP = AllowsType(known, "tcp");
    c.AllowUDP = AllowsType(known, "udp");
    c.AllowHTTP = AllowsType(known, "http");
    c.AllowHTTPS = AllowsType(known, "https");
    c.AllowSTCP = AllowsType(known, "stcp");
    c.AllowSUDP = AllowsType(known, "sudp");
    c.AllowRemotePort = known.remote_port;
    bool every_port = known.port_low == 1 && known.port_high == 65535;
    c.AllowedPorts = every_port ? "" : std::to_string(known.port_low) + "-" + std::to_string(known.port_high);
    c.AllowCustomDomain = known.custom_domain;
    c.AllowSubdomain = known.subdomain;
    FUZZ_CHECK(store_->CreateClient(c).has_value());
  }

  std::filesystem::path dir_;
  config::Config cfg_;
  web::FileTree assets_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<service::Service> svc_;
  std::unique_ptr<api::Server> server_;
};

}  // namespace tollgard::fuzz
