// The request record of loggingMiddleware, caught by a sink of the test.
#include "api/logging.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "http/router.h"
#include "support/run_handler.h"

namespace tollgard::api {
namespace {

using tollgard::testing::MakeRequest;
using tollgard::testing::RunHandler;

struct Record {
  util::log::Level level;
  std::string msg;
  std::map<std::string, std::string> attrs;
  std::vector<std::string> keys;
};

TEST(LoggingMiddlewareTest, RecordsApiAndPluginRequestsAfterTheyComplete) {
  std::vector<Record> records;
  bool answered = false;
  http::Router router;
  router.Handle("GET /", [&](Request&) -> asio::awaitable<Response> {
    EXPECT_TRUE(records.empty()) << "recorded before the handler ran";
    answered = true;
    co_return Response{};
  });
  router.Handle("POST /api/admin/login", [](Request&) -> asio::awaitable<Response> { co_return Response{}; });
  Handler logged = loggingMiddleware(
      http::ToHandler(std::move(router)),
      [&](util::log::Level level, std::string_view msg, std::initializer_list<util::log::Attr> attrs) {
        Record r{level, std::string(msg), {}, {}};
        for (const auto& a : attrs) {
          r.attrs[std::string(a.key)] = a.value;
          r.keys.emplace_back(a.key);
        }
        records.push_back(std::move(r));
      });

  struct Case {
    const char* method;
    const char* path;
    bool recorded;
  } cases[] = {
      {"GET", "/api/admin/unknown", true}, {"DELETE", "/api/admin/login", true},  // the router's own 405 too
      {"POST", "/plugin", true},           {"GET", "/healthz", false},
      {"GET", "/assets/app.js", false},    {"GET", "/api", false},
  };
  for (const auto& c : cases) {
    records.clear();
    Request req = MakeRequest(c.method, c.path, "q=1");
    req.headers.Set("X-Forwarded-For", "10.1.2.3");
    RunHandler(logged, req);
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
    EXPECT_TRUE(r.attrs.at("cost").ends_with("s")) << r.attrs.at("cost");
  }
  EXPECT_TRUE(answered);
}

TEST(LoggingMiddlewareTest, KeepsAtMost256BytesOfWhatTheCallerSent) {
  std::map<std::string, std::string> attrs;
  Handler logged = loggingMiddleware(
      [](Request&) -> asio::awaitable<Response> { co_return Response{}; },
      [&](util::log::Level, std::string_view, std::initializer_list<util::log::Attr> record) {
        for (const auto& a : record) attrs[std::string(a.key)] = a.value;
      });
  Request req = MakeRequest(std::string(300, 'M'), "/api/" + std::string(100000, 'p'));
  req.headers.Set("X-Forwarded-For", std::string(1000, 'f'));
  RunHandler(logged, req);
  EXPECT_EQ(attrs.at("method"), std::string(253, 'M') + "…");
  EXPECT_EQ(attrs.at("path"), "/api/" + std::string(248, 'p') + "…");
  EXPECT_EQ(attrs.at("ip"), std::string(253, 'f') + "…");
}

}  // namespace
}  // namespace tollgard::api
