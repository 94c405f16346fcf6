// A failing database is a server failure (500), never the caller's bad input
// (400), also on the routes that answer refused input with 400.
#include <gtest/gtest.h>

#include <string>

#include "api/app_fixture.h"

namespace tollgard::api::testing {
namespace {

class StorageFailureTest : public AppTest {};

TEST_F(StorageFailureTest, WritesThatTheDatabaseFailsAnswer500) {
  NewClient c = CreateClient("office");
  ASSERT_NE(c.id, 0);
  std::string client = std::to_string(c.id);
  std::string proxy_body =
      R"({"client_id":)" + client +
      R"(,"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6022,"enabled":true})";
  HttpReply created = AsAdmin("POST", "/api/admin/proxies", proxy_body);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string proxy = std::to_string(ParseJson(created).at("id").as_int64());

  // Refused input still answers 400 before the failure is arranged.
  EXPECT_EQ(AsAdmin("POST", "/api/admin/clients", R"({"name":"bad/name"})").status, 400);

  // Every table the writes touch disappears under the server.
  Exec("PRAGMA foreign_keys=OFF; DROP TABLE proxies; DROP TABLE clients;");
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  } cases[] = {
      {"POST", "/api/admin/clients", R"({"name":"branch"})"},
      {"PUT", "/api/admin/clients/" + client, R"({"name":"office","enabled":true})"},
      {"POST", "/api/admin/proxies", proxy_body},
      {"PUT", "/api/admin/proxies/" + proxy,
       R"({"name":"ssh","type":"tcp","local_ip":"127.0.0.1","local_port":22,"remote_port":6023,"enabled":true})"},
      {"POST", "/api/admin/proxies/" + proxy + "/toggle", R"({"enabled":false})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.target);
    HttpReply reply = AsAdmin(k.method, k.target, k.body);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_NE(reply.body.find("no such table"), std::string::npos) << reply.body;
  }
}

}  // namespace
}  // namespace tollgard::api::testing
