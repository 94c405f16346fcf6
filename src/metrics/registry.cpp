#include "metrics/registry.h"

namespace tollgard::metrics {
namespace {

// A pass reads a handful of dashboard answers and writes one transaction;
// the dashboard's own time-out is 6 s a call.
constexpr double kSyncBounds[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

}  // namespace

Registry::Registry() : sync_seconds(kSyncBounds) {}

Registry& Process() {
  static Registry registry;
  return registry;
}

std::string Label(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

SyncPass::~SyncPass() {
  Process().sync_seconds.Observe(std::chrono::steady_clock::now() - start_);
}

void SyncPass::Succeeded() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Process().last_sync_success.Set(std::chrono::duration<double>(now).count());
}

}  // namespace tollgard::metrics
