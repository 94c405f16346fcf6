// Raw bytes into the server's request reading and answer writing, through an
// in-memory stream: requests are read and answered until the input ends or a
// request is refused, as on a real connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "http/request_io.h"
#include "http/request_target.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tollgard::http::PlainText;
using tollgard::http::ReadOutcome;
using tollgard::http::Request;
using tollgard::http::Response;

asio::awaitable<void> Converse(beast::test::stream& stream) {
  // The buffer lives outside the loop because a read may take in bytes of the next request, which
  // the next round then needs.
  beast::flat_buffer buffer(tollgard::http::kMaxBufferBytes);
  const tollgard::http::Headers defaults;
  for (;;) {
    Request req;
    ReadOutcome got = co_await tollgard::http::ReadRequest(
        stream, buffer, req, std::chrono::steady_clock::time_point::max(), {}, [](auto) {});
    // These two refusals are answered before the connection ends, with a fixed version 11, Beast's
    // number for HTTP/1.1. Other refusals end it without an answer.
    if (got.reject == 400 || got.reject == 431) {
      co_await tollgard::http::WriteResponse(stream, PlainText(got.reject, "refused"), defaults, 11, false,
                                             false);
      co_return;
    }
    if (got.reject != 0) co_return;
    if (req.body.size() > tollgard::http::kMaxBodyBytes) std::abort();
    // This fills path and raw_query, so it must come before the path check and the Query call
    // below.
    if (!tollgard::http::ParseRequestTarget(req.target, req.path, req.raw_query)) {
      co_await tollgard::http::WriteResponse(stream, PlainText(400, "bad target"), defaults, got.version,
                                             false, false);
      co_return;
    }
    if (req.path.empty() || req.path.front() != '/') std::abort();
    // Method, path, query value and headers are echoed, so that input bytes also pass through the
    // answer writer.
    Response res = PlainText(200, req.method + " " + req.path + " " + req.Query("q"));
    for (const auto& [name, value] : req.headers.fields()) {
      if (name.empty()) std::abort();
      res.body += name + "=" + value + "\n";
    }
    bool written = co_await tollgard::http::WriteResponse(stream, std::move(res), defaults, got.version,
                                                          req.method == "HEAD", got.keep_alive);
    // Another request is read only if the answer went out and the connection is to be kept.
    if (!written || !got.keep_alive) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  beast::test::stream server(io);
  beast::test::stream client(io);
  server.connect(client);
  server.append(std::string_view(reinterpret_cast<const char*>(data), size));
  // Closing the far end after the input is queued makes reads meet an end of stream once the bytes
  // run out, so the coroutine does not wait for more.
  server.close_remote();
  asio::co_spawn(io, Converse(server), asio::detached);
  // The coroutine holds a reference to server, a local here, so it has to run before this function
  // returns.
  io.run();
  // What the server writes arrives in the client's buffer. It may be empty, but otherwise it must
  // begin with a status line.
  std::string_view answers = client.str();
  if (!answers.empty() && !answers.starts_with("HTTP/1.")) std::abort();
  return 0;
}
