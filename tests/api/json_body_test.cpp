// The strict request-body reader and the JSON answers, over real HTTP.
#include <gtest/gtest.h>

#include <map>

#include "api/respond.h"
#include "http/decode.h"
#include "http/http_server.h"
#include "http/io_threads.h"
#include "http/router.h"
#include "support/http_test_client.h"

namespace tollgard::api {
namespace {

using tollgard::testing::Fetch;

// POST /login reads {username, password} strictly and echoes them; POST
// /settings reads an object of strings and echoes its size.
Handler EchoRoutes() {
  http::Router r;
  r.Handle("POST /login", [](Request& req) -> asio::awaitable<Response> {
    std::string username;
    std::string password;
    util::JsonRecord record;
    // Each member name is bound to a local string. A member the body leaves out keeps its string
    // empty, which is why {} is answered with two empty values.
    record.Text("username", username).Text("password", password);
    // The reader's own message follows the prefix word for word, so the cases can tell one failure
    // from another.
    if (auto decoded = decodeJSON(req, record); !decoded) {
      co_return writeErr(400, "请求格式错误: " + decoded.error().message());
    }
    util::JsonWriter w;
    w.BeginObject();
    // The answer is compared as text, so the order of these calls is part of what the cases
    // expect.
    w.Member("password", password);
    w.Member("username", username);
    w.EndObject();
    co_return writeJSON(200, w);
  });
  r.Handle("POST /settings", [](Request& req) -> asio::awaitable<Response> {
    std::map<std::string, std::string> settings;
    // A map takes member names of every kind, so there is no unknown field here; a value that is
    // not a string still fails.
    if (auto decoded = decodeJSON(req, settings); !decoded)
      co_return writeErr(400, decoded.error().message());
    util::JsonWriter w;
    w.BeginObject();
    w.Member("count", static_cast<std::int64_t>(settings.size()));
    w.EndObject();
    co_return writeJSON(200, w);
  });
  return http::ToHandler(std::move(r));
}

class JsonBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port; the tests ask server_.Port() for it.
    ASSERT_TRUE(server_.Listen("127.0.0.1", 0));
    server_.Start();
  }
  void TearDown() override {
    // The server is closed while its threads still run, and only then are the threads stopped.
    server_.Close();
    io_.Stop();
  }

  // Has to stand before server_, which takes it in its constructor: members are built in this
  // order and destroyed in reverse.
  http::IoThreads io_{2};
  http::HttpServer server_{io_, EchoRoutes(), http::ConnectionLimits{}};
};

TEST_F(JsonBodyTest, ReadsOneStrictRecord) {
  // Longer than the body limit by itself, so the limit is met inside the value. The long-tail case
  // is over the limit too, by the 16 bytes of its object, but passes because reading ends with the
  // value.
  const std::string big_string(http::kMaxBodyBytes + 1024, 'a');
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"both members", R"({"username":"root","password":"pw"})", 200,
       R"({"password":"pw","username":"root"})"},
      {"absent members are zero", R"({})", 200, R"({"password":"","username":""})"},
      {"what follows the value is not read", R"({"username":"a"} {"x": garbage)", 200,
       R"({"password":"","username":"a"})"},
      {"unknown member", R"({"username":"a","password":"b","x":1})", 400,
       R"({"error":"请求格式错误: json: unknown field \"x\""})"},
      {"wrong type", R"({"username":7})", 400,
       R"({"error":"请求格式错误: json: cannot unmarshal number 7 into field \"username\" of type string"})"},
      {"empty body", "", 400, R"({"error":"请求格式错误: EOF"})"},
      {"cut short", R"({"username":"a")", 400, R"({"error":"请求格式错误: unexpected EOF"})"},
      {"not an object", R"([1,2])", 400,
       R"({"error":"请求格式错误: json: cannot unmarshal array into a record"})"},
      {"value beyond the limit", R"({"username":")" + big_string + R"("})", 400,
       R"({"error":"请求格式错误: http: request body too large"})"},
      {"value within the limit, long tail", R"({"username":"a"})" + std::string(http::kMaxBodyBytes, ' '),
       200, R"({"password":"","username":"a"})"},
      {"escapes in answers", R"({"username":"<b>&amp;"})", 200,
       R"({"password":"","username":"\u003cb\u003e\u0026amp;"})"},
  };
  // Every case gets the JSON content type, the refusals included.
  for (const auto& c : cases) {
    auto reply = Fetch(server_.Port(), "POST", "/login", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // The answers end in one newline, which the table leaves out.
    EXPECT_EQ(reply.body, c.answer + "\n") << c.name;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8") << c.name;
  }
}

TEST_F(JsonBodyTest, ReadsAnObjectOfStrings) {
  // Two string members give a count of 2. The number 7000 is refused under its own member name,
  // and a bare string fails as a whole because no member can be named.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"frps.bind_port":"7000","frps.token":"t"})", 200, R"({"count":2})"},
      {R"({"frps.bind_port":7000})", 400,
       R"({"error":"json: cannot unmarshal number 7000 into field \"frps.bind_port\" of type string"})"},
      {R"("text")", 400, R"({"error":"json: cannot unmarshal string into a map of strings"})"},
      {"", 400, R"({"error":"EOF"})"},
  };
  for (const auto& c : cases) {
    // Both routes use the same reader, but this one adds no prefix to its message.
    auto reply = Fetch(server_.Port(), "POST", "/settings", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.answer + "\n") << c.body;
  }
}

}  // namespace
}  // namespace tollgard::api
