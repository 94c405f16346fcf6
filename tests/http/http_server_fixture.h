/*
 * A test calls Start to build, bind and start the server, then talks to port() over real sockets.
 * TearDown closes the server before it stops the threads that run it. Echo packs method, path,
 * query value, sender and body size into one line, so that a test checks them with a single string
 * comparison.
 */
#pragma once

// An HttpServer on a loopback port with its own I/O threads, and the handlers
// the server tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_server.h"
#include "http/io_threads.h"
#include "support/http_test_client.h"

namespace tollgard::http {

using tollgard::testing::Fetch;
using tollgard::testing::HttpReply;
using tollgard::testing::TestConnection;

inline Response TextAnswer(std::string body) {
  Response res;
  res.headers.Set("Content-Type", "text/plain");
  res.body = std::move(body);
  return res;
}

// Waits on a timer that nothing but cancellation ends.
inline asio::awaitable<void> WaitForever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(Handler handler, ConnectionLimits limits = {}, AnswerObserver observer = {}) {
    server_ = std::make_unique<HttpServer>(io_, std::move(handler), limits);
    server_->SetAnswerObserver(std::move(observer));
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    auto listened = server_->Listen("127.0.0.1", 0);
    ASSERT_TRUE(listened) << listened.error().message();
    server_->Start();
  }
  void TearDown() override {
    // Null when a test builds its own server and never calls Start.
    if (server_) server_->Close();
    io_.Stop();
  }
  std::uint16_t port() const { return server_->Port(); }

  // Declared before server_, and so destroyed after the server that was built on it.
  IoThreads io_{2};
  std::unique_ptr<HttpServer> server_;
};

inline Handler Echo() {
  return [](Request& req) -> asio::awaitable<Response> {
    co_return TextAnswer(
        req.method + " " + req.path + " q=" + req.Query("q") +
        " remote=" + (req.remote_addr.starts_with("127.0.0.1:") ? "loopback" : req.remote_addr) +
        " body=" + std::to_string(req.body.size()) + (req.body_truncated ? " truncated" : ""));
  };
}

}  // namespace tollgard::http
