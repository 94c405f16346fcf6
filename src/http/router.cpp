/*
 * Keeps a flat list of routes and picks one for each request by comparing path segments.
 * Registration splits a pattern into segments once; a lookup splits the path the same way, tests
 * it against every route and keeps the most specific one that accepts the method, or prepares a
 * 404 or 405. A match points into the route list, so finish registering before lookups start; the
 * wrappers at the end move the router into shared const storage, which keeps it fixed from then
 * on.
 */
#include "http/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "util/text.h"

namespace tollgard::http {
namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return util::SplitString(path, '/');
}

bool MethodAccepts(std::string_view route_method, std::string_view method) {
  return route_method == method || (route_method == "GET" && method == "HEAD");
}

}  // namespace

void Router::Handle(std::string_view pattern, Handler handler, BodyPolicy body) {
  std::size_t space = pattern.find(' ');
  std::string_view path = space == std::string_view::npos ? std::string_view() : pattern.substr(space + 1);
  if (space == std::string_view::npos || path.empty() || path.front() != '/') {
    std::fprintf(stderr, "router: malformed pattern %.*s\n", static_cast<int>(pattern.size()),
                 pattern.data());
    std::abort();
  }
  Route route;
  route.method = std::string(pattern.substr(0, space));
  route.path = std::string(path);
  route.pattern = std::string(pattern);
  for (const auto& existing : routes_) {
    if (existing.method == route.method && existing.path == route.path) {
      std::fprintf(stderr, "router: pattern registered twice: %.*s\n", static_cast<int>(pattern.size()),
                   pattern.data());
      std::abort();
    }
  }
  std::vector<std::string_view> parts = SplitPath(path);
  // A trailing slash leaves an empty last part: "/api/" gives {"api", ""}, stored as one segment
  // with `prefix` set; "/" keeps no segment at all.
  route.prefix = parts.back().empty();
  if (route.prefix) parts.pop_back();
  for (std::string_view part : parts) {
    // "{}" has no name inside and stays a literal.
    bool param = part.size() > 2 && part.front() == '{' && part.back() == '}';
    route.segments.push_back(Segment{std::string(param ? part.substr(1, part.size() - 2) : part), param});
  }
  route.handler = std::move(handler);
  route.body = std::move(body);
  routes_.push_back(std::move(route));
}

bool Router::Matches(const Route& route, const std::vector<std::string_view>& parts,
                     std::vector<std::pair<std::string, std::string>>* params) {
  std::size_t n = route.segments.size();
  // A prefix needs at least one part beyond its segments: for the pattern "/api/", the path
  // "/api/" splits into two parts and matches, while "/api" has one and does not.
  if (route.prefix ? parts.size() <= n : parts.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& seg = route.segments[i];
    if (seg.param ? parts[i].empty() : seg.text != parts[i]) return false;
  }
  if (params != nullptr) {
    params->clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (route.segments[i].param) params->emplace_back(route.segments[i].text, std::string(parts[i]));
    }
  }
  return true;
}

// Of two patterns that match the same path: a literal segment beats a
// parameter at the first place they differ; then an exact pattern beats a
// prefix, and a longer prefix beats a shorter one.
bool Router::MoreSpecific(const Route& a, const Route& b) {
  std::size_t common = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Both routes match one path, so two literals at the same place are equal and only the kinds
    // need comparing.
    if (a.segments[i].param != b.segments[i].param) return !a.segments[i].param;
  }
  if (a.prefix != b.prefix) return !a.prefix;
  return a.segments.size() > b.segments.size();
}

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  std::vector<std::string_view> parts = SplitPath(path);
  Match match;
  const Route* best = nullptr;
  // Sorted and free of duplicates; it matters only when no route accepts the method.
  std::set<std::string> allowed;
  for (const auto& route : routes_) {
    if (!Matches(route, parts, nullptr)) continue;
    allowed.insert(route.method);
    if (route.method == "GET") allowed.insert("HEAD");
    // Strictly more specific is required, so on a tie the route registered first stays.
    if (MethodAccepts(route.method, method) && (best == nullptr || MoreSpecific(route, *best))) best = &route;
  }
  if (best != nullptr) {
    Matches(*best, parts, &match.params);
    match.handler = &best->handler;
    match.body = best->body ? &best->body : nullptr;
    match.route = best->pattern;
    return match;
  }
  if (allowed.empty()) {
    match.refusal = NotFound();
    return match;
  }
  Response refusal = MethodNotAllowed();
  std::string allow;
  for (const auto& m : allowed) allow += allow.empty() ? m : ", " + m;
  refusal.headers.Set("Allow", allow);
  match.refusal = std::move(refusal);
  return match;
}

asio::awaitable<Response> Ready(Response res) {
  co_return res;
}

// Not a coroutine itself: the route's handler runs without a frame of the
// router's beneath it (thousands of long-polls wait in their handlers).
asio::awaitable<Response> Router::Serve(Request& req) const {
  Match match = Find(req.method, req.path);
  if (match.refusal) return Ready(std::move(*match.refusal));
  req.params = std::move(match.params);
  // The handler may be a coroutine that runs after `match` is gone; what it captured lives in the
  // router, which must outlast the awaitable.
  return (*match.handler)(req);
}

Handler ToHandler(Router router) {
  auto shared = std::make_shared<const Router>(std::move(router));
  return [shared](Request& req) { return shared->Serve(req); };
}

Site ToSite(Router router) {
  // Both closures share one router, so the body policy and the handler choose from the same
  // routes.
  auto shared = std::make_shared<const Router>(std::move(router));
  Site site;
  site.handler = [shared](Request& req) { return shared->Serve(req); };
  site.body_policy = [shared](Request& head) {
    Router::Match match = shared->Find(head.method, head.path);
    // A refused match has a null `body` too, so without this test first a 404 would fall through
    // to the 413 limit.
    if (match.refusal) return BodyAdmission::Refuse(std::move(*match.refusal));
    if (match.body) return (*match.body)(head);
    return BodyAdmission::UpTo(kUnusedBodyBytes, PlainText(413, "413 Request Entity Too Large"));
  };
  return site;
}

}  // namespace tollgard::http
