// The request record of answerLog, caught by a sink of the test.
#include "api/logging.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "support/run_handler.h"

namespace tollgard::api {
namespace {

using tollgard::testing::MakeRequest;

// Calls an answerLog observer directly with made-up requests, with no server in between, and
// copies what its sink receives. The copies are needed because the attributes arrive in an
// initializer_list that ends with the call. One test checks which paths are recorded and in what
// shape, the other how long values are cut.
struct Record {
  util::log::Level level;
  std::string msg;
  std::map<std::string, std::string> attrs;
  std::vector<std::string> keys;
};

TEST(AnswerLogTest, RecordsApiAndPluginRequests) {
  std::vector<Record> records;
  http::AnswerObserver log = answerLog(
      [&](util::log::Level level, std::string_view msg, std::initializer_list<util::log::Attr> attrs) {
        Record r{level, std::string(msg), {}, {}};
        for (const auto& a : attrs) {
          r.attrs[std::string(a.key)] = a.value;
          // Kept beside the map because the map sorts its keys; the order of the attributes is
          // checked too.
          r.keys.emplace_back(a.key);
        }
        records.push_back(std::move(r));
      });

  // A bare /api is not recorded while paths below /api/ are, so the slash counts. The unknown
  // route shows that a path need not exist to be recorded.
  struct Case {
    const char* method;
    const char* path;
    bool recorded;
  } cases[] = {
      {"GET", "/api/admin/unknown", true}, {"DELETE", "/api/admin/login", true}, {"POST", "/plugin", true},
      {"GET", "/healthz", false},          {"GET", "/assets/app.js", false},     {"GET", "/api", false},
  };
  for (const auto& c : cases) {
    // The sink appends to the same vector for every case; without this the check for exactly one
    // record would count earlier ones.
    records.clear();
    Request req = MakeRequest(c.method, c.path, "q=1");
    req.headers.Set("X-Forwarded-For", "10.1.2.3");
    log(req, Response{}, std::chrono::steady_clock::now());
    if (!c.recorded) {
      EXPECT_TRUE(records.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.path;
    const Record& r = records[0];
    EXPECT_EQ(r.level, util::log::Level::kDebug);
    EXPECT_EQ(r.msg, "http");
    EXPECT_EQ(r.keys, (std::vector<std::string>{"method", "path", "ip", "cost"}));
    EXPECT_EQ(r.attrs.at("method"), c.method);
    EXPECT_EQ(r.attrs.at("path"), c.path);
    EXPECT_EQ(r.attrs.at("ip"), "10.1.2.3");
    // The time taken varies from run to run, so only the unit at its end is checked.
    EXPECT_TRUE(r.attrs.at("cost").ends_with("s")) << r.attrs.at("cost");
  }
}

TEST(AnswerLogTest, KeepsAtMost256BytesOfWhatTheCallerSent) {
  std::map<std::string, std::string> attrs;
  http::AnswerObserver log =
      answerLog([&](util::log::Level, std::string_view, std::initializer_list<util::log::Attr> record) {
        for (const auto& a : record) attrs[std::string(a.key)] = a.value;
      });
  Request req = MakeRequest(std::string(300, 'M'), "/api/" + std::string(100000, 'p'));
  req.headers.Set("X-Forwarded-For", std::string(1000, 'f'));
  log(req, Response{}, std::chrono::steady_clock::now());
  // The ellipsis takes 3 bytes in UTF-8, so 253 + 3 = 256. For the path it is 5 for /api/, 248 and
  // 3.
  EXPECT_EQ(attrs.at("method"), std::string(253, 'M') + "…");
  EXPECT_EQ(attrs.at("path"), "/api/" + std::string(248, 'p') + "…");
  EXPECT_EQ(attrs.at("ip"), std::string(253, 'f') + "…");
}

}  // namespace
}  // namespace tollgard::api
