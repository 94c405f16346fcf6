// The admin and plugin listeners as the application serves them: health
// answer, route table, router answers and console fallback.
#include <gtest/gtest.h>

#include "api/api_fixture.h"
#include "api/route_table.h"
#include "support/http_test_client.h"

namespace tollgard::api {
namespace {

using testing::kAdminRoutes;
using testing::kPublicRoutes;
using testing::Route;
using tollgard::testing::Fetch;

class AdminListenerTest : public testing::ApiTest {};

TEST_F(AdminListenerTest, HealthAnswerIsExactlyTheStatusObject) {
  auto reply = Fetch(admin_port(), "GET", "/healthz");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");

  auto head = Fetch(admin_port(), "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  // The object is 15 bytes and the newline makes 16. HEAD announces the length that GET would
  // send.
  EXPECT_EQ(head.Header("Content-Length"), "16");
  EXPECT_EQ(head.Header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(AdminListenerTest, MethodMismatchGives405WithTheAllowedMethods) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  } cases[] = {
      // An API path lists only its own methods: GET of the console does not apply.
      {"DELETE", "/api/admin/login", "POST"},
      {"GET", "/api/admin/login", "POST"},
      {"POST", "/healthz", "GET, HEAD"},
      {"PATCH", "/api/admin/clients/3", "DELETE, PUT"},
      {"POST", "/plugin", "GET, HEAD"},  // the plugin route lives on the other listener
      {"PUT", "/", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    auto reply = Fetch(admin_port(), c.method, c.path);
    // Body and content type are checked too, because this refusal is plain text even under the API
    // paths, unlike the JSON given for an unknown API path.
    EXPECT_EQ(reply.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, "Method Not Allowed\n") << c.method << " " << c.path;
    EXPECT_EQ(reply.Header("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(AdminListenerTest, UnclaimedGetPathsLoadTheConsole) {
  const std::string index = "<!doctype html><title>console</title>";
  // The last two mark the border of the API: without a slash after it, "/api" is a console path
  // like any other, and "/apix" merely starts with the same letters. "/api/" itself gets the JSON
  // 404 instead.
  for (const char* path : {"/", "/clients", "/api", "/apix"}) {
    auto reply = Fetch(admin_port(), "GET", path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, index) << path;
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8") << path;
  }
  // A path that names a file of the tree gets that file with its own type, not the index page.
  auto script = Fetch(admin_port(), "GET", "/assets/app.js");
  EXPECT_EQ(script.body, "console.log(1)");
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");

  auto head = Fetch(admin_port(), "HEAD", "/clients");
  EXPECT_EQ(head.status, 200);
  // HEAD falls back to the console as GET does and announces the index page's length.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(index.size()));
}

TEST_F(AdminListenerTest, UnknownApiPathsAnswerJsonNotTheConsole) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {
      {"GET", "/api/admin/unknown"},  {"HEAD", "/api/admin/unknown"}, {"GET", "/api/client/v1/other"},
      {"POST", "/api/admin/unknown"}, {"DELETE", "/api/x/y/z"},       {"GET", "/api/"},
  };
  for (const auto& c : cases) {
    auto reply = Fetch(admin_port(), c.method, c.path);
    EXPECT_EQ(reply.status, 404) << c.method << " " << c.path;
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8") << c.method << " " << c.path;
    // A HEAD answer carries no body, so only its status and type can be compared. The string_view
    // makes this a comparison of text; two plain pointers would be compared by address.
    if (std::string_view(c.method) != "HEAD") {
      EXPECT_EQ(reply.body, "{\"error\":\"接口不存在\"}\n") << c.path;
    }
  }
}

TEST_F(AdminListenerTest, EveryRouteOfTheTableIsRegistered) {
  // Whatever a route's handler answers, it is neither the router's 405 nor the console.
  std::vector<Route> routes = kAdminRoutes;
  routes.insert(routes.end(), kPublicRoutes.begin(), kPublicRoutes.end());
  for (const auto& [method, path] : routes) {
    auto reply = Fetch(admin_port(), method, path);
    EXPECT_NE(reply.status, 405) << method << " " << path;
    EXPECT_NE(reply.Header("Content-Type"), "text/html; charset=utf-8") << method << " " << path;
  }
}

class PluginListenerTest : public testing::ApiTest {};

TEST_F(PluginListenerTest, ServesOnlyPostPlugin) {
  // This listener has neither the console nor the JSON 404: paths that the admin listener serves
  // get a plain text 404 here.
  for (const char* path : {"/", "/healthz", "/api/admin/login"}) {
    auto reply = Fetch(plugin_port(), "GET", path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, "404 page not found\n") << path;
  }
  // The path is known here, so a wrong method gives 405 with the one allowed method instead of the
  // 404 above.
  auto get = Fetch(plugin_port(), "GET", "/plugin");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("Allow"), "POST");
  // Even with empty content, this operation is let through: it is not rejected, and "unchange" is
  // true with null content, so nothing is replaced.
  auto post = Fetch(plugin_port(), "POST", "/plugin", R"({"op":"NewUserConn","content":{}})");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "{\"reject\":false,\"reject_reason\":\"\",\"unchange\":true,\"content\":null}\n");
}

}  // namespace
}  // namespace tollgard::api
