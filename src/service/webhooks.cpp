/*
 * Checks what an admin enters for a webhook, stores it and tells the sender. Create and Update
 * both pass their input through `checked`, which yields the columns to write; Update reads the
 * stored row first, so that blank fields can fall back to it. The sender is told only after the
 * store has accepted a change, since TRY returns early on an error.
 */
#include "service/webhooks.h"

#include <fmt/format.h>

#include "service/alert_events.h"
#include "service/webhook_format.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::size_t kMostNameRunes = 40;
constexpr std::size_t kMostURLBytes = 2048;
constexpr std::size_t kMostSecretBytes = 256;

// The host part of an http(s) URL, without user information and port; empty
// when `url` is not one.
std::string_view hostOf(std::string_view url) {
  std::size_t start = 0;
  if (url.starts_with("https://")) {
    start = 8;
  } else if (url.starts_with("http://")) {
    start = 7;
  } else {
    return {};
  }
  std::string_view rest = url.substr(start);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

bool printableASCII(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// The columns to store for `in`, over `stored` when it is an update.
util::Result<store::WebhookEdit> checked(const WebhookInput& in, const store::Webhook* stored) {
  store::WebhookEdit edit;
  edit.Name = std::string(util::TrimSpace(in.Name));
  if (edit.Name.empty()) return util::invalid("名称不能为空");
  // Counted in characters after trimming, not in bytes: 40 Chinese characters pass, though they
  // take 120 bytes in UTF-8.
  if (util::RuneCount(edit.Name) > kMostNameRunes) return util::invalid("名称最长 40 个字符");

  edit.Format = std::string(util::TrimSpace(in.Format));
  if (!IsWebhookFormat(edit.Format))
    return util::invalid("不支持的通知格式: " + util::LoggedText(edit.Format));

  edit.URL = std::string(util::TrimSpace(in.URL));
  // The stored URL then goes through the same checks as a new one.
  if (edit.URL.empty() && stored != nullptr) edit.URL = stored->URL;
  if (edit.URL.empty()) return util::invalid("请填写 Webhook 地址");
  if (edit.URL.size() > kMostURLBytes) return util::invalid("Webhook 地址过长");
  if (!printableASCII(edit.URL) || hostOf(edit.URL).empty())
    return util::invalid("Webhook 地址必须以 http:// 或 https:// 开头并包含主机名");

  if (in.Secret.size() > kMostSecretBytes) return util::invalid("签名密钥过长");
  const bool signs = FormatSigns(edit.Format);
  if (!in.Secret.empty() && !signs) return util::invalid("该格式不使用签名密钥");
  edit.Secret = in.Secret;
  // A stored secret survives only an update that sends none, does not clear it and ends in a
  // signing format: dingtalk to feishu keeps it, dingtalk to wecom drops it. A secret in the input
  // wins over ClearSecret.
  if (edit.Secret.empty() && stored != nullptr && signs && !in.ClearSecret) edit.Secret = stored->Secret;

  if (in.Events.empty()) return util::invalid("请至少选择一个事件");
  // Stored in the console's order, each once.
  std::vector<std::string> events;
  // Unknown names are refused here because the loops below would silently leave them out.
  for (const std::string& name : in.Events) {
    if (!AlertKindNamed(name)) return util::invalid("未知的事件: " + util::LoggedText(name));
  }
  // The outer loop sets the order and the break removes repeats: with kinds a, b, c the input c,
  // a, c gives "a,c".
  for (const AlertKindInfo& info : AlertKinds()) {
    for (const std::string& name : in.Events) {
      if (name == info.Name) {
        events.emplace_back(info.Name);
        break;
      }
    }
  }
  edit.Events = fmt::format("{}", fmt::join(events, ","));
  edit.Enabled = in.Enabled;
  return edit;
}

}  // namespace

std::string WebhookURLHint(const std::string& url) {
  std::string_view host = hostOf(url);
  if (host.empty()) return "";
  // A non-empty host means that hostOf found one of the two schemes, so anything but https is
  // http.
  const std::string_view scheme = url.starts_with("https://") ? "https://" : "http://";
  return fmt::format("{}{}/…", scheme, host);
}

util::Result<store::Webhook> Webhooks::Create(const WebhookInput& in) {
  store::WebhookEdit edit = TRY(checked(in, nullptr));
  store::Webhook row;
  row.Name = edit.Name;
  row.Format = edit.Format;
  row.URL = edit.URL;
  row.Secret = edit.Secret;
  row.Events = edit.Events;
  row.Enabled = edit.Enabled;
  TRY(st_.CreateWebhook(row));
  sender_.WebhooksChanged();
  return row;
}

util::Result<store::Webhook> Webhooks::Update(std::int64_t id, const WebhookInput& in) {
  store::Webhook stored = TRY(st_.GetWebhook(id));
  store::WebhookEdit edit = TRY(checked(in, &stored));
  TRY(st_.UpdateWebhook(id, edit));
  sender_.WebhooksChanged();
  // Read again to return the row as stored. An error from this read does not mean that the update
  // failed: it is already written.
  return st_.GetWebhook(id);
}

util::Result<void> Webhooks::Delete(std::int64_t id) {
  TRY(st_.DeleteWebhook(id));
  sender_.WebhooksChanged();
  return {};
}

util::Result<std::vector<store::Webhook>> Webhooks::List() {
  return st_.ListWebhooks();
}

// Uses the saved row, not unsaved input, and does not check here whether it is enabled.
util::Result<void> Webhooks::Test(std::int64_t id) {
  store::Webhook hook = TRY(st_.GetWebhook(id));
  return sender_.SendTest(hook);
}

}  // namespace tollgard::service
