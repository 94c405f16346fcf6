/*
 * Builds an in-memory request and drives a handler coroutine on a private io_context, on the
 * calling thread, until it has an answer.
 */
#pragma once

// Runs a handler to completion without a socket.

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/http.h"

namespace tollgard::testing {

using http::Handler;
using http::Request;
using http::Response;
namespace asio = boost::asio;

inline Request MakeRequest(std::string method, std::string path, std::string raw_query = {}) {
  Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.raw_query = std::move(raw_query);
  req.target = req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query);
  req.remote_addr = "127.0.0.1:40000";
  return req;
}

inline Response RunHandler(const Handler& handler, Request& req) {
  asio::io_context io;
  auto done = asio::co_spawn(io, handler(req), asio::use_future);
  // co_spawn only queues the coroutine; run() carries it through, and get() then returns its
  // response or rethrows its exception.
  io.run();
  return done.get();
}

}  // namespace tollgard::testing
