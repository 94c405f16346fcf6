#include "http/spa_handler.h"

#include <utility>

#include "http/content_coding.h"
#include "util/crypto.h"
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

// A name that carries its content's hash, as the console's build names its
// assets ("assets/index-3fA9_x-Z.js": a dash and eight characters of
// [A-Za-z0-9_-] before the extension): those bytes never change under it.
bool IsHashedAsset(std::string_view name) {
  if (!name.starts_with("assets/")) return false;
  std::string_view file = name.substr(name.rfind('/') + 1);
  std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot < 10 || file[dot - 9] != '-') return false;
  for (char c : file.substr(dot - 8, 8)) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!word && c != '-') return false;
  }
  return true;
}

// A strong entity tag for the bytes sent: the first 16 bytes of their SHA-256, in hex.
std::string EntityTag(std::string_view data) {
  std::string tag = "\"";
  tag += util::LowerHex(util::Sha256(data).substr(0, 16));
  tag.push_back('"');
  return tag;
}

// The file `name` of the tree as `req` may take it: the brotli or gzip copy
// the build made when the browser accepts one (the better weighted, brotli on
// a tie), with Vary whenever a copy exists. Hashed assets may be kept for a
// year; every other file is checked again each time and answered 304 when
// If-None-Match still names its tag.
Response FileAnswer(const web::FileTree& assets, std::string_view name, const Request& req) {
  Response res;
  std::string_view type = ContentTypeFor(name);
  res.headers.Set("Content-Type", type);
  if (type.starts_with("text/html")) res.headers.Set("Content-Security-Policy", kConsolePolicy);

  std::string_view data = *assets.Read(name);
  const auto brotli = assets.Read(std::string(name) + ".br");
  const auto gzip = assets.Read(std::string(name) + ".gz");
  const std::string_view accept = req.headers.Get("Accept-Encoding");
  const double brotli_weight = brotli ? AcceptedWeight(accept, "br") : 0;
  const double gzip_weight = gzip ? AcceptedWeight(accept, "gzip") : 0;
  if (brotli_weight > 0 && brotli_weight >= gzip_weight) {
    data = *brotli;
    res.headers.Set("Content-Encoding", "br");
  } else if (gzip_weight > 0) {
    data = *gzip;
    res.headers.Set("Content-Encoding", "gzip");
  }
  if (brotli || gzip) res.headers.Set("Vary", "Accept-Encoding");

  if (IsHashedAsset(name)) {
    res.headers.Set("Cache-Control", "public, max-age=31536000, immutable");
  } else {
    res.headers.Set("Cache-Control", "no-cache");
    const std::string tag = EntityTag(data);
    res.headers.Set("ETag", tag);
    if (EtagMatches(req.headers.Get("If-None-Match"), tag)) {
      res.status = 304;
      return res;
    }
  }
  res.body = std::string(data);
  return res;
}

// The static file server's answer for a request whose name opens in the tree.
Response ServeStatic(const web::FileTree& assets, const Request& req) {
  if (req.path.ends_with("/index.html")) return Redirect("./", req.raw_query);
  std::string_view name = req.path == "/" ? std::string_view(".") : std::string_view(req.path).substr(1);
  if (!assets.IsDir(name)) return FileAnswer(assets, name, req);
  if (!req.path.ends_with('/')) {
    std::string_view base = std::string_view(req.path).substr(req.path.rfind('/') + 1);
    return Redirect(std::string(base) + "/", req.raw_query);
  }
  // Only the root gets here (other names with a trailing slash do not open),
  // and it opened because it holds index.html.
  return FileAnswer(assets, "index.html", req);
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
    // Browsers ask for /favicon.ico by themselves: the console's icon in
    // another format, or nothing, but never the console's page.
    if (name == "favicon.ico") {
      for (std::string_view icon : {"favicon.svg", "favicon.png"}) {
        if (assets.Read(icon)) co_return FileAnswer(assets, icon, req);
      }
      co_return NotFound();
    }
    if (!assets.Read("index.html")) co_return NotFound();
    co_return FileAnswer(assets, "index.html", req);
  };
}

}  // namespace tollgard::http
