// Route matching without sockets: specificity, parameters, HEAD, 404 and 405.
#include "http/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tollgard::http {
namespace {

// The body tells which route was chosen and what it captured, as in "update id=42". The coroutine
// reads name from the lambda object, not from its own frame, so the stored handler must outlive
// the call.
Handler Named(std::string name) {
  return [name](Request& req) -> asio::awaitable<Response> {
    Response res;
    res.body = name;
    for (const auto& [k, v] : req.params) res.body += " " + k + "=" + v;
    co_return res;
  };
}

// Runs one request to its end on a private loop. run() returns once the coroutine is done, so
// get() does not block, and it rethrows whatever the handler threw. The request and the loop stay
// in this frame for all that time.
Response Route(const Router& router, std::string method, std::string path) {
  asio::io_context io;
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  auto done = asio::co_spawn(io, router.Serve(req), asio::use_future);
  io.run();
  return done.get();
}

Router Table() {
  Router r;
  // Registered from the least to the most specific on purpose.
  r.Handle("GET /", Named("spa"));
  r.Handle("POST /api/admin/clients/{id}/reconnect", Named("reconnect"));
  r.Handle("PUT /api/admin/clients/{id}", Named("update"));
  r.Handle("DELETE /api/admin/clients/{id}", Named("delete"));
  r.Handle("GET /api/admin/clients", Named("list"));
  r.Handle("POST /api/admin/login", Named("login"));
  r.Handle("GET /healthz", Named("health"));
  // Both this pattern and the next match /files/readme; the literal segment must win over the
  // parameter.
  r.Handle("GET /files/{name}", Named("file-param"));
  r.Handle("GET /files/readme", Named("file-literal"));
  // The trailing slash makes this a subtree: /assets/deep/x.css matches too.
  r.Handle("GET /assets/", Named("assets-tree"));
  return r;
}

// HEAD is served by GET routes. On /api/admin/login, which has only a POST route of its own, it
// therefore falls through to "GET /". So does /api/admin/clients/, because {id} does not match an
// empty segment.
TEST(RouterTest, PicksTheMostSpecificRouteWhateverTheOrder) {
  Router router = Table();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"GET", "/healthz", "health"},
      {"HEAD", "/healthz", "health"},
      {"GET", "/api/admin/clients", "list"},
      {"PUT", "/api/admin/clients/42", "update id=42"},
      {"DELETE", "/api/admin/clients/-7", "delete id=-7"},
      {"POST", "/api/admin/clients/9/reconnect", "reconnect id=9"},
      {"GET", "/files/readme", "file-literal"},
      {"GET", "/files/other", "file-param name=other"},
      {"GET", "/assets/app.js", "assets-tree"},
      {"GET", "/assets/deep/x.css", "assets-tree"},
      {"GET", "/", "spa"},
      {"GET", "/clients", "spa"},
      {"GET", "/api/admin/unknown", "spa"},
      {"HEAD", "/api/admin/login", "spa"},
      {"GET", "/api/admin/clients/", "spa"},
  };
  for (const auto& c : cases) {
    Response res = Route(router, c.method, c.path);
    // Named sets no status, so 200 is the default of Response.
    EXPECT_EQ(res.status, 200u) << c.method << " " << c.path;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
  }
}

// Allow joins the methods of every route that matches the path, sorted, with HEAD added wherever
// GET is. For /api/admin/clients/3 the {id} routes give DELETE and PUT, and the catch-all gives
// GET and HEAD.
TEST(RouterTest, AnswersMethodMismatchWith405AndTheAllowedMethods) {
  Router router = Table();
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  } cases[] = {
      {"DELETE", "/api/admin/login", "GET, HEAD, POST"},
      {"POST", "/healthz", "GET, HEAD"},
      {"PATCH", "/api/admin/clients/3", "DELETE, GET, HEAD, PUT"},
      {"OPTIONS", "/anything", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    Response res = Route(router, c.method, c.path);
    EXPECT_EQ(res.status, 405u) << c.method << " " << c.path;
    EXPECT_EQ(res.body, "Method Not Allowed\n");
    EXPECT_EQ(res.headers.Get("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Without "GET /" a path can match no route at all, which gives 404. A known path with the wrong
// method still gives 405, and Allow then names POST alone.
TEST(RouterTest, AnswersUnknownPathsWith404WhenNoCatchAllExists) {
  Router router;
  router.Handle("POST /plugin", Named("plugin"));
  Response other = Route(router, "POST", "/other");
  EXPECT_EQ(other.status, 404u);
  EXPECT_EQ(other.body, "404 page not found\n");
  Response get = Route(router, "GET", "/plugin");
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(get.headers.Get("Allow"), "POST");
  EXPECT_EQ(Route(router, "POST", "/plugin").body, "plugin");
}

}  // namespace
}  // namespace tollgard::http
