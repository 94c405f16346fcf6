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
// "404 page not found" when the tree has no index.html. `assets` must outlive
// the handler.
Handler spaHandler(const web::FileTree& assets);

// The content type for a file name's extension; "application/octet-stream"
// for an unknown one.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace tollgard::http
