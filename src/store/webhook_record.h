#pragma once

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

namespace tollgard::store {

// One row of `webhooks`: where alerts go, in which format, for which events,
// and how its last delivery went. The URL and the secret are the receiver's
// keys: stored as given, never shown back whole.
struct Webhook {
  std::int64_t ID = 0;
  std::string Name;
  std::string Format;  // json, dingtalk, wecom, feishu
  std::string URL;
  std::string Secret;  // the robot's signing secret; empty: unsigned
  std::string Events;  // event names, comma-joined
  bool Enabled = false;
  std::string LastAttemptAt;  // stored timestamps; empty before the first delivery
  std::string LastSuccessAt;
  std::string LastError;      // of the last attempt; empty when it succeeded
  std::int64_t Failures = 0;  // attempts failed in a row
  std::string CreatedAt;
  std::string UpdatedAt;
};
BOOST_DESCRIBE_STRUCT(Webhook, (),
                      (ID, Name, Format, URL, Secret, Events, Enabled, LastAttemptAt, LastSuccessAt,
                       LastError, Failures, CreatedAt, UpdatedAt))

// The columns of `webhooks` an admin edits.
struct WebhookEdit {
  std::string Name;
  std::string Format;
  std::string URL;
  std::string Secret;
  std::string Events;
  bool Enabled = false;
};
BOOST_DESCRIBE_STRUCT(WebhookEdit, (), (Name, Format, URL, Secret, Events, Enabled))

}  // namespace tollgard::store
