/*
 * Turns an alert into the URL and body to post for a webhook, and judges the answer that comes
 * back. BuildWebhookRequest chooses by the stored format name: the robot formats share
 * MessageText, while plain JSON gets the alert's fields as separate members. Signatures are made
 * from the `now` passed in and travel in the URL for DingTalk, in the body for Feishu. AnswerFault
 * must be given the same format name, because it decides whether the answer's body is read at all.
 */
#include "service/webhook_format.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "store/store.h"
#include "util/crypto.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

// A name added here needs its own branch in BuildWebhookRequest, which treats an unmatched name as
// plain JSON, and AnswerFault expects a robot's error code from every format but "json".
constexpr std::string_view kFormats[] = {"json", "dingtalk", "wecom", "feishu"};

// Every byte but the unreserved ones as %XX: a base64 signature in a query.
std::string percentEncoded(std::string_view text) {
  // Base64 can hold '+', '/' and '=', and a bare '+' in a query is commonly read as a space:
  // "a+b=" becomes "a%2Bb%3D".
  std::string out;
  for (char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      // Without the cast a byte above 0x7F is negative where char is signed, and would print as a
      // negative number instead of two hex digits.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Only the type of `unit` counts, not its value. The cast drops the fraction: 1500 ms after the
// epoch is 1 in seconds.
std::int64_t sinceEpoch(std::chrono::system_clock::time_point now, auto unit) {
  return std::chrono::duration_cast<decltype(unit)>(now.time_since_epoch()).count();
}

// {"msgtype":"text","text":{"content":…}}: DingTalk's and WeCom's text message.
std::string robotText(const Alert& alert) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("msgtype", "text");
  w.Key("text");
  w.BeginObject();
  w.Member("content", MessageText(alert));
  w.EndObject();
  w.EndObject();
  return w.Finish();
}

// DingTalk: the signature of the millisecond time with the secret, in the query.
std::string dingTalkURL(const std::string& url, const std::string& secret,
                        std::chrono::system_clock::time_point now) {
  const std::string timestamp = std::to_string(sinceEpoch(now, std::chrono::milliseconds{}));
  // The secret is both the HMAC key and the end of the message. The signed time must be the very
  // string sent as timestamp, since the robot computes the signature again from it.
  const std::string sign = util::Base64(util::HmacSha256(secret, timestamp + "\n" + secret));
  // A URL that already has a query, such as one ending in "send?k=1", is continued with '&'; a
  // second '?' would become part of the value of k.
  const char joint = url.find('?') == std::string::npos ? '?' : '&';
  return fmt::format("{}{}timestamp={}&sign={}", url, joint, timestamp, percentEncoded(sign));
}

// Feishu: the time in seconds and its signature in the body; the key is
// the time and the secret, the message empty.
std::string feishuBody(const Alert& alert, const std::string& secret,
                       std::chrono::system_clock::time_point now) {
  util::JsonWriter w;
  w.BeginObject();
  // Without a secret both members are left out, and the body is the bare text message.
  if (!secret.empty()) {
    const std::string timestamp = std::to_string(sinceEpoch(now, std::chrono::seconds{}));
    w.Member("timestamp", timestamp);
    w.Member("sign", util::Base64(util::HmacSha256(timestamp + "\n" + secret, "")));
  }
  w.Member("msg_type", "text");
  w.Key("content");
  w.BeginObject();
  w.Member("text", MessageText(alert));
  w.EndObject();
  w.EndObject();
  return w.Finish();
}

std::string plainBody(const Alert& alert) {
  const AlertKindInfo& info = InfoOf(alert.Kind);
  util::JsonWriter w;
  w.BeginObject();
  w.Member("event", info.Name);
  w.Member("title", info.Title);
  w.Member("text", alert.Text);
  w.Member("time", store::FormatTimestamp(alert.At));
  w.Key("details");
  w.BeginObject();
  for (const auto& [key, value] : alert.Details) w.Member(key, value);
  w.EndObject();
  w.EndObject();
  return w.Finish();
}

}  // namespace

std::span<const std::string_view> WebhookFormats() {
  return kFormats;
}

bool IsWebhookFormat(std::string_view format) {
  return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
}

bool FormatSigns(std::string_view format) {
  return format == "dingtalk" || format == "feishu";
}

// The robots' text only; plainBody sends title, text and time as members of their own.
std::string MessageText(const Alert& alert) {
  return fmt::format("【tollgard-web】{}\n{}\n时间：{}", InfoOf(alert.Kind).Title, alert.Text,
                     util::log::LocalRfc3339(alert.At, 0));
}

// The secret is used for dingtalk and feishu only; a wecom row's secret would be ignored.
WebhookRequest BuildWebhookRequest(const store::Webhook& hook, const Alert& alert,
                                   std::chrono::system_clock::time_point now) {
  if (hook.Format == "dingtalk") {
    return {hook.Secret.empty() ? hook.URL : dingTalkURL(hook.URL, hook.Secret, now), robotText(alert)};
  }
  if (hook.Format == "wecom") return {hook.URL, robotText(alert)};
  if (hook.Format == "feishu") return {hook.URL, feishuBody(alert, hook.Secret, now)};
  return {hook.URL, plainBody(alert)};
}

std::optional<std::string> AnswerFault(std::string_view format, const util::PostAnswer& answer) {
  // Cut after LoggedText, so that the limit applies to the text as it is shown.
  const std::string excerpt = util::Truncate(util::LoggedText(answer.body), 200);
  if (answer.status < 200 || answer.status > 299) {
    return excerpt.empty() ? fmt::format("HTTP {}", answer.status)
                           : fmt::format("HTTP {}: {}", answer.status, excerpt);
  }
  // A plain JSON receiver may answer with any body, so a 2xx status alone counts as delivered.
  if (format == "json") return std::nullopt;
  // DingTalk and WeCom answer {"errcode":0,…}, Feishu {"code":0,…}.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(answer.body, ec);
  if (ec || !v.is_object()) return fmt::format("应答不是 JSON: {}", excerpt);
  // The first of these keys that is present decides, and later ones are not looked at: {"code":0}
  // is delivered, {"errcode":5,"code":0} is a fault.
  for (std::string_view key : {"errcode", "code", "StatusCode"}) {
    const boost::json::value* code = v.as_object().if_contains(key);
    if (code == nullptr) continue;
    // Only an integer 0 is success; "0" as a string or 0.0 is reported as an error.
    if (code->is_int64() && code->as_int64() == 0) return std::nullopt;
    return fmt::format("机器人返回错误: {}", excerpt);
  }
  return fmt::format("应答缺少错误码: {}", excerpt);
}

}  // namespace tollgard::service
