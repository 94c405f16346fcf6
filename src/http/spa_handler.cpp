#include "http/spa_handler.h"

#include <utility>

#include "util/text.h"

namespace tollgard::http {
namespace {

constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
};

Response Redirect(std::string location, std::string_view raw_query) {
  if (!raw_query.empty()) {
    location += '?';
    location += raw_query;
  }
  Response res;
  res.status = 301;
  res.headers.Set("Location", location);
  return res;
}

// The console's page may load only what its own origin serves and may not
// be framed. Styles may be inline: the component library sets them at run time.
constexpr std::string_view kConsolePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'none'";

Response FileAnswer(std::string_view name, std::string_view data) {
  Response res;
  std::string_view type = ContentTypeFor(name);
  res.headers.Set("Content-Type", type);
  if (type.starts_with("text/html")) res.headers.Set("Content-Security-Policy", kConsolePolicy);
  res.body = std::string(data);
  return res;
}

// The static file server's answer for a request whose name opens in the tree.
Response ServeStatic(const web::FileTree& assets, const Request& req) {
  if (req.path.ends_with("/index.html")) return Redirect("./", req.raw_query);
  std::string_view name = req.path == "/" ? std::string_view(".") : std::string_view(req.path).substr(1);
  if (!assets.IsDir(name)) return FileAnswer(name, *assets.Read(name));
  if (!req.path.ends_with('/')) {
    std::string_view base = std::string_view(req.path).substr(req.path.rfind('/') + 1);
    return Redirect(std::string(base) + "/", req.raw_query);
  }
  // Only the root gets here (other names with a trailing slash do not open),
  // and it opened because it holds index.html.
  return FileAnswer("index.html", *assets.Read("index.html"));
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext = util::ToLowerAscii(name.substr(dot));
  for (const auto& [extension, type] : kContentTypes) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

Handler spaHandler(const web::FileTree& assets) {
  return [&assets](Request& req) -> asio::awaitable<Response> {
    std::string_view name = std::string_view(req.path).substr(1);
    if (name.empty()) name = "index.html";
    if (assets.Opens(name)) co_return ServeStatic(assets, req);
    auto index = assets.Read("index.html");
    if (!index) co_return NotFound();
    co_return FileAnswer("index.html", *index);
  };
}

}  // namespace tollgard::http
