// Whole plugin requests as frps POSTs them: the input's first line is the
// request target (its query may name the operation), the rest the body; an
// input without a line feed is all body, sent to /plugin. Every answer has the
// plugin's form, and a Login or NewProxy let through holds up against the
// stored clients.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_target.h"
#include "plugin_oracle.h"
#include "plugin_server.h"

namespace fuzz = tollgard::fuzz;
namespace http = tollgard::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::PluginServer fixture;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t line_end = input.find('\n');
  bool has_target = line_end != std::string_view::npos;

  http::Request req;
  req.method = "POST";
  req.target = has_target ? input.substr(0, line_end) : "/plugin";
  req.body = has_target ? input.substr(line_end + 1) : input;
  req.remote_addr = "127.0.0.1:40000";
  if (!http::ParseRequestTarget(req.target, req.path, req.raw_query)) return 0;

  http::Response res = fuzz::PluginServer::RunToEnd(fixture.server().Plugin().Handle(req));
  if (!fuzz::CheckAnswer(res)) return 0;

  std::optional<fuzz::json::value> envelope = fuzz::FirstValue(req.body);
  std::string op(envelope ? fuzz::TextAt(&*envelope, "op") : "");
  if (op.empty()) op = req.Query("op");
  std::optional<fuzz::json::value> content;
  if (const fuzz::json::value* c = envelope ? fuzz::At(&*envelope, "content") : nullptr) content = *c;
  fuzz::CheckAllowed(op, content);
  return 0;
}
