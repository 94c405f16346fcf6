#pragma once

#include <string_view>

#include "http/http.h"
#include "web/file_tree.h"

namespace tollgard::http {

// The console's files for every GET/HEAD that no other route takes: a file of
// the tree is served with the content type of its extension (the usual static
// file answers included: /index.html redirects to ./, a directory without its
// trailing slash redirects to the name with one); any other path gets
// index.html with 200, so the console's own routes load the application; 404
// "404 page not found" when the tree has no index.html. /favicon.ico, when the
// tree has none, is favicon.svg or favicon.png, or 404.
// A file's "NAME.br" or "NAME.gz" copy in the tree is sent instead when
// Accept-Encoding allows (Content-Encoding, Vary: Accept-Encoding). Hashed
// assets ("assets/NAME-XXXXXXXX.EXT") are "Cache-Control: public,
// max-age=31536000, immutable"; every other file is "no-cache" with an ETag,
// and a matching If-None-Match gets 304. `assets` must outlive the handler.
Handler spaHandler(const web::FileTree& assets);

// The content type for a file name's extension; "application/octet-stream"
// for an unknown one.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace tollgard::http
