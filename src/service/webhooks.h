#pragma once

// The webhooks an admin keeps: checked input, stored rows, the test message.

#include <cstdint>
#include <string>
#include <vector>

#include "service/alert_sender.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// A webhook as the admin API receives it. On an update an empty URL or
// secret keeps the stored one (the console never has them back);
// ClearSecret removes the secret.
struct WebhookInput {
  std::string Name;
  std::string Format;
  std::string URL;
  std::string Secret;
  bool ClearSecret = false;
  std::vector<std::string> Events;
  bool Enabled = true;
};

// "https://oapi.dingtalk.com/…": the scheme and host of `url`, what the
// console shows of a stored URL (its path and query may hold a key).
std::string WebhookURLHint(const std::string& url);

// Thread-safe. Every change tells the sender to read the webhooks again.
class Webhooks {
 public:
  Webhooks(store::Store& st, AlertSender& sender) : st_(st), sender_(sender) {}

  // Refusals (invalid input): "名称不能为空", "名称最长 40 个字符",
  // "不支持的通知格式: <format>", "请填写 Webhook 地址",
  // "Webhook 地址必须以 http:// 或 https:// 开头并包含主机名", "Webhook 地址过长",
  // "签名密钥过长", "该格式不使用签名密钥", "请至少选择一个事件", "未知的事件: <name>".
  // A format without signing drops a stored secret.
  util::Result<store::Webhook> Create(const WebhookInput& in);
  // As Create; a missing id is ErrNotFound.
  util::Result<store::Webhook> Update(std::int64_t id, const WebhookInput& in);
  util::Result<void> Delete(std::int64_t id);
  util::Result<std::vector<store::Webhook>> List();
  // Sends webhook `id` a test message now (blocks up to the sender's
  // time-out); the error says why it was not delivered.
  util::Result<void> Test(std::int64_t id);

 private:
  store::Store& st_;
  AlertSender& sender_;
};

}  // namespace tollgard::service
