// The console file handler over a small tree of its own.
#include "http/spa_handler.h"

#include <gtest/gtest.h>

#include "support/run_handler.h"

namespace tollgard::http {
namespace {

using tollgard::testing::MakeRequest;
using tollgard::testing::RunHandler;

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

TEST(SpaHandlerTest, ServesFilesRedirectsAndFallsBackToIndex) {
  struct Case {
    const char* path;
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
  Handler handler = spaHandler(Tree());
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", c.path, c.query);
    Response res = RunHandler(handler, req);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    if (c.status == 301) {
      EXPECT_EQ(res.headers.Get("Location"), c.content_type) << c.path;
    } else {
      EXPECT_EQ(res.headers.Get("Content-Type"), c.content_type) << c.path;
    }
  }
}

TEST(SpaHandlerTest, WithoutIndexOnlyFilesAreFound) {
  const web::FileTree tree{{"assets/app.js", "js"}};
  Handler handler = spaHandler(tree);
  for (const char* path : {"/", "/clients", "/index.html"}) {
    Request req = MakeRequest("GET", path);
    Response res = RunHandler(handler, req);
    EXPECT_EQ(res.status, 404u) << path;
    EXPECT_EQ(res.body, "404 page not found\n") << path;
  }
  Request req = MakeRequest("GET", "/assets/app.js");
  EXPECT_EQ(RunHandler(handler, req).body, "js");

  const web::FileTree empty;
  Handler nothing = spaHandler(empty);
  Request root = MakeRequest("GET", "/");
  EXPECT_EQ(RunHandler(nothing, root).status, 404u);
}

}  // namespace
}  // namespace tollgard::http
