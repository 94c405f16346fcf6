#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"

namespace tollgard::http {

// Routes a request by method and path pattern. Patterns read "METHOD /path":
// a segment "{name}" matches one non-empty path segment, and a path ending in
// "/" matches every path below it ("GET /" matches every path). When several
// patterns match, the most specific wins, whatever the order of registration:
// a literal segment beats a parameter, and a longer prefix beats a shorter one.
// A GET pattern also answers HEAD. A path that some pattern matches under
// another method gets 405 "Method Not Allowed" with an Allow header; a path
// no pattern matches gets 404 "404 page not found".
//
// Each route has a body rule, asked before a body is read (BodyPolicy); a
// route registered without one takes no body (beyond kUnusedBodyBytes).
class Router {
 public:
  // Adds a route. Registering the same method and path twice is a
  // programming error and stops the process.
  void Handle(std::string_view pattern, Handler handler, BodyPolicy body = {});

  struct Match {
    const Handler* handler = nullptr;  // null when `refusal` holds the answer
    const BodyPolicy* body = nullptr;  // the route's body rule; null: it takes no body
    std::string_view route;            // the matched pattern, "GET /api/admin/clients/{id}"
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<Response> refusal;
  };
  Match Find(std::string_view method, std::string_view path) const;

  // Finds the route, sets the request's path parameters and runs the handler.
  asio::awaitable<Response> Serve(Request& req) const;

 private:
  struct Segment {
    std::string text;
    bool param = false;
  };
  struct Route {
    std::string method;
    std::string path;
    std::string pattern;  // as registered
    std::vector<Segment> segments;
    bool prefix = false;  // the pattern's path ends in "/"
    Handler handler;
    BodyPolicy body;
  };

  static bool Matches(const Route& route, const std::vector<std::string_view>& parts,
                      std::vector<std::pair<std::string, std::string>>* params);
  static bool MoreSpecific(const Route& a, const Route& b);

  std::vector<Route> routes_;
};

// The router as a handler; the handler owns it.
Handler ToHandler(Router router);
// The router as a site: its handler, and a body policy that refuses a body
// for a path no route takes (404, 405, before any of it is read), asks the
// route's body rule otherwise, and answers 413 to a body over
// kUnusedBodyBytes for a route that takes none.
Site ToSite(Router router);

}  // namespace tollgard::http
