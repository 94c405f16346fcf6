#pragma once

// The names of the generic HTTP server that the API's handlers speak in.
#include "http/http.h"

namespace tollgard::api {

namespace asio = boost::asio;
using http::Handler;
using http::Headers;
using http::NotFound;
using http::PlainText;
using http::Request;
using http::Response;

}  // namespace tollgard::api
