#pragma once

// The events an alert can tell of, their names (in webhooks' event lists and
// the plain JSON body) and their titles (in the chat robots' messages).

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollgard::service {

enum class AlertKind {
  kClientOffline,
  kClientOnline,
  kRuleFailed,
  kFrpsUnreachable,
  kFrpsReachable,
  kFrpsVersionChanged,
  kFrpsConfigStale,
  kLoginThrottled,
  kDiskWriteFailed,
  kTest,  // the console's test button; no webhook subscribes to it
};

struct AlertKindInfo {
  AlertKind Kind;
  std::string_view Name;
  std::string_view Title;
};

// Every event a webhook may choose, in the order the console lists them.
std::span<const AlertKindInfo> AlertKinds();
// The name and title of `kind`.
const AlertKindInfo& InfoOf(AlertKind kind);
// The event called `name`, when there is one a webhook may choose.
std::optional<AlertKind> AlertKindNamed(std::string_view name);

// One thing that happened, as the webhooks are told of it.
struct Alert {
  AlertKind Kind = AlertKind::kTest;
  std::chrono::system_clock::time_point At;
  std::string Text;  // one or a few lines, in Chinese
  // What the plain JSON body carries beside the text, in this order.
  std::vector<std::pair<std::string, std::string>> Details;
};

}  // namespace tollgard::service
