// Plugin contents straight into the operation handlers: the first input byte
// picks Login, NewProxy, CloseProxy, Ping or NewUserConn, the rest is the content. Every
// answer keeps "unchange" and gives a reason exactly when it refuses;
// CloseProxy and Ping always allow; a Login or NewProxy let through holds up
// against the stored clients.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin_oracle.h"
#include "plugin_server.h"

namespace fuzz = tollgard::fuzz;
namespace http = tollgard::http;
namespace api = tollgard::api;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::PluginServer fixture;
  if (size == 0) return 0;
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  api::PluginApi& plugin = fixture.server().Plugin();

  std::string_view op;
  api::pluginResponse answer;
  switch (data[0] % 5) {
    case 0:
      op = "Login";
      answer = fuzz::PluginServer::RunToEnd(plugin.Login(content));
      break;
    case 1:
      op = "NewProxy";
      answer = plugin.NewProxy(content);
      break;
    case 2:
      op = "CloseProxy";
      answer = plugin.CloseProxy(content);
      break;
    case 3:
      op = "Ping";
      answer = plugin.Ping(content);
      break;
    default:
      op = "NewUserConn";
      answer = plugin.NewUserConn(content);
      break;
  }
  FUZZ_CHECK(answer.Unchange && answer.Reject != answer.RejectReason.empty());
  if (op == "CloseProxy" || op == "Ping") FUZZ_CHECK(!answer.Reject);
  if (!answer.Reject) fuzz::CheckAllowed(op, fuzz::FirstValue(content));
  return 0;
}
