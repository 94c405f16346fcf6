// The console file handler over a small tree of its own.
#include "http/spa_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_handler.h"

namespace tollgard::http {
namespace {

using tollgard::testing::MakeRequest;
using tollgard::testing::RunHandler;

// Built on the first call and kept until the program ends, so the tree outlives any handler made
// from it. It holds no compressed copies. The upper-case "app.CSS" checks that the content type is
// found whatever the case of the extension, and "data.bin" has an extension that falls to
// application/octet-stream.
const web::FileTree& Tree() {
  static const web::FileTree tree{
      {"index.html", "<html>index</html>"},
      {"favicon.ico", "ICO"},
      {"assets/app.js", "js"},
      {"assets/app.CSS", "css"},
      {"assets/logo.svg", "<svg/>"},
      {"assets/font.woff2", "font"},
      {"assets/data.bin", "bin"},
      {"docs/index.html", "<html>docs</html>"},
  };
  return tree;
}

// The redirect targets are relative, so they resolve against the requested path:
// "/docs/index.html" with "./?a=1" leads to "/docs/?a=1", and "/docs" with "docs/" leads to
// "/docs/". A folder redirects even without an index of its own, as "/assets" does, and "/assets/"
// then loads the page.
TEST(SpaHandlerTest, ServesFilesRedirectsAndFallsBackToIndex) {
  struct Case {
    const char* path;
    // Given without its question mark, which the handler has to put in front when it carries the
    // query over to a redirect.
    const char* query;
    unsigned status;
    const char* body;
    const char* content_type;  // or the Location of a redirect
  } cases[] = {
      {"/", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/assets/app.js", "", 200, "js", "text/javascript; charset=utf-8"},
      {"/assets/app.CSS", "", 200, "css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "", 200, "<svg/>", "image/svg+xml"},
      {"/assets/font.woff2", "", 200, "font", "font/woff2"},
      {"/favicon.ico", "", 200, "ICO", "image/x-icon"},
      {"/assets/data.bin", "", 200, "bin", "application/octet-stream"},
      {"/index.html", "", 301, "", "./"},
      {"/docs/index.html", "a=1", 301, "", "./?a=1"},
      {"/assets", "", 301, "", "assets/"},
      {"/docs", "", 301, "", "docs/"},
      // Names the tree refuses, and names it lacks, load the console.
      {"/assets/", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/assets/../index.html", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/assets/./app.js", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"//assets/app.js", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/clients", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
      {"/api/admin/unknown", "", 200, "<html>index</html>", "text/html; charset=utf-8"},
  };
  // One handler answers all the cases in turn, so no answer may depend on the request before it.
  Handler handler = spaHandler(Tree());
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", c.path, c.query);
    Response res = RunHandler(handler, req);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    if (c.status == 301) {
      EXPECT_EQ(res.headers.Get("Location"), c.content_type) << c.path;
    } else {
      // The fallback is typed by the page it sends and not by the path asked for:
      // "/assets/./app.js" comes back as text/html.
      EXPECT_EQ(res.headers.Get("Content-Type"), c.content_type) << c.path;
    }
  }
}

// The fallback needs an index.html at the root. Without one, a console route gets 404, and so does
// "/index.html", which is redirected only while the page exists.
TEST(SpaHandlerTest, WithoutIndexOnlyFilesAreFound) {
  const web::FileTree tree{{"assets/app.js", "js"}};
  Handler handler = spaHandler(tree);
  for (const char* path : {"/", "/clients", "/index.html"}) {
    Request req = MakeRequest("GET", path);
    Response res = RunHandler(handler, req);
    EXPECT_EQ(res.status, 404u) << path;
    EXPECT_EQ(res.body, "404 page not found\n") << path;
  }
  // The missing page must not stop the files that do exist from being served.
  Request req = MakeRequest("GET", "/assets/app.js");
  EXPECT_EQ(RunHandler(handler, req).body, "js");

  // A tree with no entries at all still makes a working handler, one that answers 404.
  const web::FileTree empty;
  Handler nothing = spaHandler(empty);
  Request root = MakeRequest("GET", "/");
  EXPECT_EQ(RunHandler(nothing, root).status, 404u);
}

// A built console: a hashed script with both compressed copies, a hashed
// style sheet with gzip only, the page with both, and an SVG icon.
const web::FileTree& BuiltTree() {
  // Both hashes are eight characters long and contain a dash or an underscore, one even ending in
  // a dash, so splitting the name at its last dash would miss them. The compressed copies hold
  // marker texts instead of real compressed data, which lets a test tell from the body which copy
  // was sent.
  static const web::FileTree tree{
      {"index.html", "<html>index</html>"},
      {"index.html.gz", "GZ-INDEX"},
      {"index.html.br", "BR-INDEX"},
      {"assets/index-3fA9_x-Z.js", "js"},
      {"assets/index-3fA9_x-Z.js.gz", "GZ-JS"},
      {"assets/index-3fA9_x-Z.js.br", "BR-JS"},
      {"assets/Logs-D8RYSlg-.css", "css"},
      {"assets/Logs-D8RYSlg-.css.gz", "GZ-CSS"},
      {"assets/logo.svg", "<svg/>"},
      {"favicon.svg", "<svg>icon</svg>"},
  };
  return tree;
}

// Each call builds a new handler. An ETag read through one call and sent back through another
// therefore matches only if it comes out the same from handler to handler.
Response Get(std::string_view path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Handler handler = spaHandler(BuiltTree());
  Request req = MakeRequest("GET", std::string(path));
  for (const auto& [name, value] : headers) req.headers.Set(name, value);
  return RunHandler(handler, req);
}

// The higher q wins and brotli wins a tie: in "br;q=0.5, gzip" gzip counts as 1 and beats 0.5. A
// star covers the codings not named, so "*, br;q=0" leaves gzip. An unreadable weight such as
// "q=x" counts as not accepted, and the plain file is sent when no copy is acceptable.
TEST(SpaHandlerTest, SendsTheCompressedCopyTheBrowserAccepts) {
  struct Case {
    const char* path;
    const char* accept_encoding;  // nullptr: no header
    const char* body;
    const char* content_encoding;  // "" for none
    // True when the file has a compressed copy, even if this answer is the plain one: a shared
    // cache must learn that another Accept-Encoding could get another body.
    bool vary;
  } cases[] = {
      {"/assets/index-3fA9_x-Z.js", "gzip, deflate, br", "BR-JS", "br", true},
      {"/assets/index-3fA9_x-Z.js", "gzip", "GZ-JS", "gzip", true},
      {"/assets/index-3fA9_x-Z.js", "br;q=0.5, gzip", "GZ-JS", "gzip", true},
      {"/assets/index-3fA9_x-Z.js", "BR", "BR-JS", "br", true},
      {"/assets/index-3fA9_x-Z.js", "*", "BR-JS", "br", true},
      {"/assets/index-3fA9_x-Z.js", "*, br;q=0", "GZ-JS", "gzip", true},
      {"/assets/index-3fA9_x-Z.js", "gzip;q=0, br;q=0", "js", "", true},
      {"/assets/index-3fA9_x-Z.js", "identity", "js", "", true},
      {"/assets/index-3fA9_x-Z.js", "gzip;q=x", "js", "", true},
      {"/assets/index-3fA9_x-Z.js", nullptr, "js", "", true},
      {"/assets/Logs-D8RYSlg-.css", "br", "css", "", true},  // no brotli copy
      {"/assets/Logs-D8RYSlg-.css", "br, gzip", "GZ-CSS", "gzip", true},
      {"/assets/logo.svg", "br, gzip", "<svg/>", "", false},  // no copies at all
      {"/clients", "br", "BR-INDEX", "br", true},             // the page, for a console route
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept_encoding != nullptr) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    Response res = Get(c.path, headers);
    const std::string what = std::string(c.path) + " " + (c.accept_encoding ? c.accept_encoding : "(none)");
    EXPECT_EQ(res.status, 200u) << what;
    EXPECT_EQ(res.body, c.body) << what;
    EXPECT_EQ(res.headers.Get("Content-Encoding"), c.content_encoding) << what;
    EXPECT_EQ(res.headers.Get("Vary"), c.vary ? "Accept-Encoding" : "") << what;
  }
  // The content type stays that of the file.
  EXPECT_EQ(Get("/assets/index-3fA9_x-Z.js", {{"Accept-Encoding", "br"}}).headers.Get("Content-Type"),
            "text/javascript; charset=utf-8");
}

// A hashed name changes with its content, so browsers may keep the file for a year (365 * 86400 =
// 31536000 seconds) and need no tag to ask again. Other files keep their name when they change and
// must be checked with their ETag. Lying in assets/ is not enough: logo.svg has no hash and gets
// no-cache.
TEST(SpaHandlerTest, HashedAssetsAreKeptAndThePageIsCheckedAgain) {
  for (const char* path : {"/assets/index-3fA9_x-Z.js", "/assets/Logs-D8RYSlg-.css"}) {
    Response res = Get(path);
    EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=31536000, immutable") << path;
    EXPECT_EQ(res.headers.Get("ETag"), "") << path;
  }
  for (const char* path : {"/", "/clients", "/assets/logo.svg", "/favicon.svg"}) {
    Response res = Get(path);
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache") << path;
    EXPECT_TRUE(std::regex_match(std::string(res.headers.Get("ETag")), std::regex("\"[0-9a-f]{32}\"")))
        << res.headers.Get("ETag");
  }
}

// The tag is compared with that of the representation this request would get, so the brotli tag
// sent without Accept-Encoding yields a full 200. A W/ prefix is ignored, a list matches if one of
// its tags does, and a star matches whatever the tag is.
TEST(SpaHandlerTest, AMatchingIfNoneMatchGets304) {
  const std::string plain = std::string(Get("/").headers.Get("ETag"));
  const std::string brotli = std::string(Get("/", {{"Accept-Encoding", "br"}}).headers.Get("ETag"));
  EXPECT_NE(plain, brotli);  // each representation has its own tag

  struct Case {
    std::string if_none_match;
    std::string accept_encoding;
    unsigned status;
  } cases[] = {
      {plain, "", 304},       {brotli, "br", 304}, {"W/" + plain, "", 304}, {"\"other\", " + plain, "", 304},
      {"*", "", 304},         {brotli, "", 200},  // the tag of another representation
      {"\"other\"", "", 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"If-None-Match", c.if_none_match}};
    // An empty string here means that the header is not sent.
    if (!c.accept_encoding.empty()) headers.emplace_back("Accept-Encoding", c.accept_encoding);
    Response res = Get("/", headers);
    EXPECT_EQ(res.status, c.status) << c.if_none_match;
    // A 304 has no body but repeats the caching headers, since the browser goes on using its
    // stored copy under them.
    if (c.status == 304) {
      EXPECT_EQ(res.body, "") << c.if_none_match;
      EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
      EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
      EXPECT_FALSE(res.headers.Get("ETag").empty());
    }
  }
}

// "/favicon.ico" falls back to favicon.svg under the SVG's own type. With neither file it is a
// 404, although a page exists that other unknown paths would get, because HTML is no use as an
// icon.
TEST(SpaHandlerTest, TheFaviconIsAnIconOrNothingButNeverThePage) {
  Response svg = Get("/favicon.ico");
  EXPECT_EQ(svg.status, 200u);
  EXPECT_EQ(svg.body, "<svg>icon</svg>");
  EXPECT_EQ(svg.headers.Get("Content-Type"), "image/svg+xml");

  const web::FileTree no_icon{{"index.html", "<html>index</html>"}};
  Handler handler = spaHandler(no_icon);
  Request req = MakeRequest("GET", "/favicon.ico");
  Response none = RunHandler(handler, req);
  EXPECT_EQ(none.status, 404u);
  EXPECT_EQ(none.body, "404 page not found\n");
}

}  // namespace
}  // namespace tollgard::http
