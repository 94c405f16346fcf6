#pragma once

// What a webhook is sent for an alert, in each of its formats: a plain JSON
// body, or the text message of the DingTalk, WeCom or Feishu group robots,
// signed with the robot's secret where the robot has one.
//
// Plain JSON: {"event":"client_offline","title":"客户端离线","text":"…",
// "time":"2026-01-02T03:04:05Z","details":{"client_id":"…",…}}.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/alert_events.h"
#include "store/webhook_record.h"
#include "util/json_post.h"

namespace tollgard::service {

// The formats, as stored and sent by the console.
std::span<const std::string_view> WebhookFormats();
bool IsWebhookFormat(std::string_view format);
// Whether the format's robot signs its messages with a secret (WeCom's has
// its key in the URL instead, and the plain JSON body is never signed).
bool FormatSigns(std::string_view format);

struct WebhookRequest {
  std::string URL;  // the webhook's, with DingTalk's signature appended
  std::string Body;
};

// The request for `alert` in `hook`'s format, signed at `now` when the
// format signs and a secret is set.
WebhookRequest BuildWebhookRequest(const store::Webhook& hook, const Alert& alert,
                                   std::chrono::system_clock::time_point now);

// Why an answer is no delivery: a status outside 2xx, or a robot's JSON
// error code other than 0 (the robots answer 200 to a bad signature). None
// when delivered.
std::optional<std::string> AnswerFault(std::string_view format, const util::PostAnswer& answer);

// The text a robot shows: the title, the alert's text and its local time.
std::string MessageText(const Alert& alert);

}  // namespace tollgard::service
