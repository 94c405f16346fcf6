// frps's decisions while the database cannot keep up: a writer held up
// without end (as by a stalled disk) and a disk that fails every write. The
// answers go on from memory; only the records written behind them are lost,
// and that shows in the process log, in /metrics and in the overview.
// (POSIX: the full disk is support/full_disk.h's RLIMIT_FSIZE.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/app_fixture.h"
#include "api/plugin_answers.h"
#include "support/full_disk.h"
#include "support/latch.h"
#include "util/log.h"

namespace tollgard::api::testing {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::Answer;
using tollgard::testing::Quote;
using tollgard::testing::TestConnection;

// What the test allows an answer. An answer that waited for the held writer
// would come only after its release; the bounds tell that apart from the
// delays of a loaded, shared or sanitized machine (the speed goal itself is
// measured in bench/).
constexpr auto kQuick = 250ms;
constexpr auto kNever = 5s;

// Keeps the store's connection in a transaction of a thread of its own until
// released, as a sync pass does for a while and a stalled disk for as long as
// it stalls: the writer thread waits for the connection, the queue grows.
class HeldWriter {
 public:
  explicit HeldWriter(store::Store& st) {
    holder_ = std::jthread([this, &st] {
      (void)st.Transaction([&] {
        holding_.count_down();
        release_.wait();
        return util::Result<void>{};
      });
    });
    holding_.wait();
  }
  ~HeldWriter() { Release(); }
  void Release() {
    if (!holder_.joinable()) return;
    release_.count_down();
    holder_.join();
  }

 private:
  tollgard::testing::Latch holding_{1};
  tollgard::testing::Latch release_{1};
  std::jthread holder_;
};

class WrittenBehindTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    logPath_ = dir / "process.log";
    util::log::Setup(logPath_);

    auto made = app->Service().CreateClient("office", "");
    ASSERT_TRUE(made) << made.error().message();
    id_ = made->ClientID;
    key_ = made->Secret;
    store::Client c = *st().GetClientByClientID(id_);
    c.AllowTCP = c.AllowRemotePort = true;
    c.AllowedPorts = "6000-6100";
    ASSERT_TRUE(st().UpdateClient(c));
    service::ProxyInput rule;
    rule.Name = "ssh";
    rule.Type = "tcp";
    rule.LocalIP = "127.0.0.1";
    rule.LocalPort = 22;
    rule.RemotePort = 6022;
    rule.AllowedSources = "203.0.113.0/24";
    rule.Enabled = true;
    auto created = app->Service().CreateProxy(c.ID, rule);
    ASSERT_TRUE(created) << created.error().message();
    ruleID_ = created->ID;

    // frps's questions and the answers they must get. The unknown client is
    // read from the database on every call (absence is not kept in memory).
    const std::string frpName = id_ + ".ssh";
    decisions_ = {
        {"Login", Login(), Answer("")},
        {"NewProxy", NewProxy(id_, frpName), Answer("")},
        {"NewProxy of an unknown client", NewProxy("cli_unknown", "cli_unknown.ssh"),
         Answer("客户端不存在或已禁用")},
        {"NewUserConn from inside", UserConn(frpName, "203.0.113.9:50000"), Answer("")},
        {"NewUserConn from outside", UserConn(frpName, "198.51.100.1:50000"), Answer("来源地址未授权")},
        {"CloseProxy", CloseProxy(id_, frpName), Answer("")},
        {"Ping", Ping(id_), Answer("")},
    };
    // The secret confirmed once with bcrypt, then remembered; the admin
    // signed in (a sign-in writes) before any writer is held.
    ASSERT_EQ(Decide(decisions_[0].body).body, Answer(""));
    (void)Admin();
    st().Flush();
  }

  void TearDown() override {
    util::log::Setup("");
    AppTest::TearDown();
  }

  std::string Login() const {
    return R"({"version":"0.1.0","op":"Login","content":{"version":"0.70.1","user":)" + Quote(id_) +
           R"(,"client_address":"198.51.100.7:50000","run_id":"r1","metas":{"client_id":)" + Quote(id_) +
           R"(,"client_key":)" + Quote(key_) + "}}}";
  }
  static std::string NewProxy(const std::string& user, const std::string& name) {
    return R"({"version":"0.1.0","op":"NewProxy","content":{"user":{"user":)" + Quote(user) +
           R"(,"run_id":"r1"},"proxy_name":)" + Quote(name) + R"(,"proxy_type":"tcp","remote_port":6022}})";
  }
  static std::string CloseProxy(const std::string& user, const std::string& name) {
    return R"({"version":"0.1.0","op":"CloseProxy","content":{"user":{"user":)" + Quote(user) +
           R"(},"proxy_name":)" + Quote(name) + "}}";
  }
  static std::string Ping(const std::string& user) {
    return R"({"version":"0.1.0","op":"Ping","content":{"user":{"user":)" + Quote(user) +
           R"(,"run_id":"r1"}}})";
  }
  static std::string UserConn(const std::string& frpName, const std::string& remoteAddr) {
    return R"({"version":"0.1.0","op":"NewUserConn","content":{"proxy_name":)" + Quote(frpName) +
           R"(,"proxy_type":"tcp","remote_addr":)" + Quote(remoteAddr) + "}}";
  }

  struct Decided {
    std::string body;  // empty when no answer came in time
    std::chrono::steady_clock::duration took{};
  };
  // One plugin call on frps's kept-alive connection, timed; no answer within
  // two seconds (a decision waiting for the held writer) ends the wait.
  Decided Decide(const std::string& body) {
    if (!plugin_) plugin_.emplace(pluginPort);
    const auto started = std::chrono::steady_clock::now();
    plugin_->SendRequest("POST", "/plugin", body, {{"Content-Type", "application/json"}});
    if (!plugin_->AnswersWithin(2000ms)) {
      plugin_.reset();
      return {"", std::chrono::steady_clock::now() - started};
    }
    auto reply = plugin_->ReadReply();
    const auto took = std::chrono::steady_clock::now() - started;
    if (!reply) {
      plugin_.reset();
      return {"", took};
    }
    return {reply->body, took};
  }

  // Every decision of the table `rounds` times, each answer checked; the
  // times taken are added to `took`.
  void Rounds(int rounds, std::vector<std::chrono::steady_clock::duration>& took) {
    for (int i = 0; i < rounds; ++i) {
      for (const auto& d : decisions_) {
        Decided got = Decide(d.body);
        EXPECT_EQ(got.body, d.want) << d.what << " (round " << i << ")";
        took.push_back(got.took);
      }
    }
  }

  static void ExpectQuick(std::vector<std::chrono::steady_clock::duration> took) {
    ASSERT_FALSE(took.empty());
    std::sort(took.begin(), took.end());
    const auto p99 = took[took.size() * 99 / 100];
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    EXPECT_LE(p99, kQuick) << "p99 " << ms(p99) << " ms of " << took.size() << " answers";
    EXPECT_LT(took.back(), kNever) << "slowest " << ms(took.back()) << " ms";
  }

  // A sample of /metrics without labels; -1 when absent.
  double Metric(const std::string& name) {
    HttpReply reply = Call("GET", "/metrics");
    EXPECT_EQ(reply.status, 200);
    std::istringstream lines(reply.body);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(name + " ")) return std::stod(line.substr(name.size() + 1));
    }
    return -1;
  }

  json::value WriteFailure() {
    HttpReply reply = AsAdmin("GET", "/api/admin/overview");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return ParseJson(reply).at("write_failure");
  }

  // The process log's line holding `text`, once the log has it (it is
  // written on a thread of its own); empty after five seconds without.
  std::string LogLine(const std::string& text) {
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    do {
      std::ifstream in(logPath_);
      for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) return line;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < giveUp);
    return "";
  }

  // The events of that kind recorded: identical ones close together share a row.
  std::int64_t EventRows(const std::string& event) {
    std::int64_t events = 0;
    const auto page = st().ListLogs(0, event, "", 500, 0);
    for (const auto& row : page->logs) events += row.Count;
    return events;
  }

  struct Decision {
    std::string what;
    std::string body;
    std::string want;
  };
  std::vector<Decision> decisions_;
  std::string id_;
  std::string key_;
  std::int64_t ruleID_ = 0;
  std::string logPath_;
  std::optional<TestConnection> plugin_;
};

TEST_F(WrittenBehindTest, AHeldWriterHoldsUpNoDecisionAndAFullQueueDropsOnlyRecords) {
  HeldWriter held(st());
  std::vector<std::chrono::steady_clock::duration> took;
  Rounds(30, took);
  ExpectQuick(took);
  EXPECT_GT(Metric("tollgard_store_writes_queued"), 0);
  EXPECT_EQ(Metric("tollgard_store_rows_dropped_total"), 0);
  EXPECT_TRUE(WriteFailure().is_null());

  // The writer still held: the queue at its bound, the next records dropped.
  while (st().QueuedWrites() < store::Store::kMostQueuedWrites) {
    (void)st().Queue([] { return util::Result<void>{}; });
  }
  took.clear();
  Rounds(10, took);
  ExpectQuick(took);
  // Each round writes at least a login, a start, a stop and a heartbeat.
  const double dropped = Metric("tollgard_store_rows_dropped_total");
  EXPECT_GE(dropped, 40);
  EXPECT_EQ(Metric("tollgard_store_writes_queued"), static_cast<double>(store::Store::kMostQueuedWrites));
  json::value failure = WriteFailure();
  ASSERT_TRUE(failure.is_object()) << failure;
  EXPECT_EQ(KeysOf(failure), (std::vector<std::string>{"ended_at", "error", "rows_dropped", "started_at"}));
  EXPECT_GE(failure.at("rows_dropped").as_int64(), 40);
  EXPECT_EQ(failure.at("error").as_string(), "写入队列已满（50000 条待写）");
  EXPECT_EQ(failure.at("ended_at").as_string(), "");
  EXPECT_NE(failure.at("started_at").as_string(), "");
  std::string began = LogLine("记录写入失败");
  EXPECT_NE(began.find("level=ERROR"), std::string::npos) << began;
  EXPECT_NE(began.find("写入队列已满"), std::string::npos) << began;

  held.Release();
  st().Flush();
  // Past the episode: its count in the overview, the metrics and the log.
  failure = WriteFailure();
  ASSERT_TRUE(failure.is_object()) << failure;
  EXPECT_NE(failure.at("ended_at").as_string(), "");
  const std::int64_t episode = failure.at("rows_dropped").as_int64();
  EXPECT_EQ(static_cast<double>(episode), Metric("tollgard_store_rows_dropped_total"));
  EXPECT_EQ(Metric("tollgard_store_writes_queued"), 0);
  std::string ended = LogLine("记录写入已恢复");
  EXPECT_NE(ended.find("dropped=" + std::to_string(episode)), std::string::npos) << ended;
  // Everything queued before the bound was written: one login before the
  // writer was held and thirty while it was.
  EXPECT_EQ(EventRows("client_login"), 31);
  EXPECT_EQ(EventRows("proxy_start"), 30);
  EXPECT_EQ(EventRows("proxy_stop"), 30);
}

TEST_F(WrittenBehindTest, AFullDiskLosesTheRecordsAndNoAnswer) {
  std::vector<std::chrono::steady_clock::duration> took;
  {
    tollgard::testing::FullDisk full;
    Rounds(30, took);
    st().Flush();  // the writer has tried every record by now
    // Each round's login, start and stop at least: a heartbeat that finds
    // its row as it would write it writes nothing, and is not lost.
    EXPECT_GE(Metric("tollgard_store_rows_dropped_total"), 90);
    json::value failure = WriteFailure();
    ASSERT_TRUE(failure.is_object()) << failure;
    EXPECT_GE(failure.at("rows_dropped").as_int64(), 90);
    EXPECT_NE(failure.at("error").as_string(), "");
    EXPECT_EQ(failure.at("ended_at").as_string(), "");
  }
  ExpectQuick(took);

  // Room on the disk again: the next batch commits and ends the episode.
  took.clear();
  Rounds(1, took);
  st().Flush();
  json::value failure = WriteFailure();
  ASSERT_TRUE(failure.is_object()) << failure;
  EXPECT_NE(failure.at("ended_at").as_string(), "");
  const std::int64_t episode = failure.at("rows_dropped").as_int64();
  EXPECT_EQ(static_cast<double>(episode), Metric("tollgard_store_rows_dropped_total"));
  // The line of the beginning went to standard output only: the log file
  // could not take it either.
  std::string ended = LogLine("记录写入已恢复");
  EXPECT_NE(ended.find("dropped=" + std::to_string(episode)), std::string::npos) << ended;
  EXPECT_EQ(EventRows("proxy_start"), 1);
  EXPECT_EQ(EventRows("client_login"), 2);
}

// One I/O thread: an admin write that waited for the held writer there
// would leave frps's calls unanswered until the disk came back.
class OneIoThreadTest : public WrittenBehindTest {
 protected:
  OneIoThreadTest() { limits.io_threads = 1; }
};

TEST_F(OneIoThreadTest, AnAdminWriteWaitingForTheDiskHoldsUpNoDecision) {
  HeldWriter held(st());
  std::future<HttpReply> toggled = std::async(std::launch::async, [this] {
    return AsAdmin("POST", "/api/admin/proxies/" + std::to_string(ruleID_) + "/toggle",
                   R"({"enabled":true})");
  });
  std::vector<std::chrono::steady_clock::duration> took;
  Rounds(10, took);
  ExpectQuick(took);
  EXPECT_EQ(toggled.wait_for(0s), std::future_status::timeout);
  held.Release();
  HttpReply reply = toggled.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
}  // namespace tollgard::api::testing
