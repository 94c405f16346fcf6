// A server that answers the configuration long-poll at once with the document
// the agent already runs: the agent neither reloads frpc for it nor asks again
// in a tight loop.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "agent/agent_process.h"
#include "http/http_server.h"
#include "http/io_threads.h"
#include "shared/agent.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::testing {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string Json(const auto& value) {
  util::JsonWriter w;
  shared::WriteJson(w, value);
  return w.Finish();
}

// Authenticates anyone and answers every config question with one document at once.
class EagerServer {
 public:
  EagerServer() {
    shared::ClientConfigResponse doc;
    doc.Version = 3;
    doc.Frp = {.ServerAddr = "127.0.0.1", .ServerPort = 7000, .Token = "t", .TLSEnable = true};
    doc.Client = {.ClientID = "c1", .Name = "c1"};
    shared::ProxyConfig web;
    web.Name = "web";
    web.Type = "tcp";
    web.LocalIP = "127.0.0.1";
    web.LocalPort = 80;
    web.RemotePort = 6000;
    doc.Proxies.push_back(web);
    document_ = Json(doc);
    server_.Listen("127.0.0.1", 0).value();
    server_.Start();
  }
  ~EagerServer() {
    server_.Close();
    io_.Stop();
  }

  std::uint16_t Port() const { return server_.Port(); }
  std::vector<Clock::time_point> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  asio::awaitable<http::Response> Answer(http::Request& req) {
    http::Response res;
    res.headers.Set("Content-Type", "application/json");
    if (req.path == "/api/client/v1/auth") {
      res.body = Json(shared::ClientAuthResponse{.Token = "token", .ExpiresAt = 0, .ConfigVersion = 3});
    } else if (req.path == "/api/client/v1/config") {
      std::lock_guard lock(mu_);
      asked_.push_back(Clock::now());
      res.body = document_;
    } else {
      res.body = R"({"ok":true})";
    }
    co_return res;
  }

  http::IoThreads io_{1};
  http::HttpServer server_{io_, [this](http::Request& req) { return Answer(req); }, {}};
  std::string document_;
  std::mutex mu_;
  std::vector<Clock::time_point> asked_;
};

TEST(AgentRepeatedDocument, LeavesFrpcAloneAndAsksLessOften) {
  EagerServer server;
  TempDir dir;
  FrpcRecord record(dir / "frpc-record");
  const std::string config = dir / "tollgard-agent.toml";
  util::WriteFile(config,
                  "server_url = \"http://127.0.0.1:" + std::to_string(server.Port()) +
                      "/\"\nclient_id = \"c1\"\nclient_key = \"k\"\nfrpc_bin = \"" + FRPC_STANDIN_BIN +
                      "\"\nfrpc_config_path = \"" + (dir / "frpc.toml") + "\"\nstate_dir = \"" +
                      (dir / "state") +
                      "\"\nreport_interval_ms = 60000\nbackoff_initial_ms = 100\nbackoff_max_ms = 1000\n",
                  0600)
      .value();
  AgentProcess agent(config, dir / "agent.out", record);

  constexpr std::size_t kAnswers = 5;
  ASSERT_TRUE(WaitUntil([&] { return server.Asked().size() >= kAnswers && record.Count("start") > 0; }))
      << agent.Log();
  const std::vector<Clock::time_point> asked = server.Asked();
  // The first answer starts frpc and is followed by a question at once; the
  // repeats of it are followed by waits of 50, 100 and 200 ms at least.
  EXPECT_GE(asked[kAnswers - 1] - asked[0], std::chrono::milliseconds(350));
  EXPECT_EQ(record.Count("start"), 1u) << agent.Log();
  EXPECT_EQ(record.Count("reload"), 0u) << agent.Log();
}

}  // namespace
}  // namespace tollgard::testing
