/*
 * Moves every accepted alert through two containers guarded by one mutex. Raise appends to
 * raised_, and the worker in run() copies each entry into waiting_ once per webhook that takes it,
 * keyed by the time the delivery falls due. Each turn the worker takes at most one due delivery,
 * posts it with the mutex released, and puts a failed one back under a later key. SendTest
 * bypasses both containers and posts on the caller's thread through the same attempt().
 */
#include "service/alert_sender.h"

#include <algorithm>

#include "service/webhook_format.h"
#include "util/log.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::string_view kTestText = "这是一条测试消息，收到即表示通知配置正确。";

// Whole list entries are compared, so an event name that is merely part of another does not match.
bool chose(const store::Webhook& hook, AlertKind kind) {
  const std::string_view name = InfoOf(kind).Name;
  for (std::string_view event : util::SplitString(hook.Events, ',')) {
    if (event == name) return true;
  }
  return false;
}

}  // namespace

AlertSender::AlertSender(store::Store& st)
    : st_(st), thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

AlertSender::~AlertSender() {
  Stop();
}

// The join comes before the clearing, as the worker uses both containers until it ends. A second
// call finds the thread no longer joinable and returns, so the destructor may follow an explicit
// Stop().
void AlertSender::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  std::lock_guard lock(mu_);
  raised_.clear();
  waiting_.clear();
  busy_ = false;
  idle_.notify_all();
}

void AlertSender::Raise(AlertKind kind, std::string text,
                        std::vector<std::pair<std::string, std::string>> details) {
  Alert alert{.Kind = kind, .At = Now(), .Text = std::move(text), .Details = std::move(details)};
  {
    std::lock_guard lock(mu_);
    if (raised_.size() >= kMostRaised) {
      // Only counted here: the worker logs the number on its next turn, outside the lock.
      ++dropped_;
      return;
    }
    raised_.push_back(std::move(alert));
  }
  wake_.notify_one();
}

void AlertSender::WebhooksChanged() {
  {
    std::lock_guard lock(mu_);
    hooksChanged_ = true;
  }
  wake_.notify_one();
}

util::Result<void> AlertSender::SendTest(const store::Webhook& hook) {
  Alert alert{.Kind = AlertKind::kTest, .At = Now(), .Text = std::string(kTestText), .Details = {}};
  // Neither Enabled nor the chosen events are looked at, so a webhook can be tested before it is
  // switched on. Failing to store the outcome does not change the answer.
  std::optional<std::string> error = attempt(hook, alert);
  (void)st_.RecordWebhookAttempt(hook.ID, error.value_or(""));
  if (error) return util::fail(*error);
  return {};
}

bool AlertSender::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // busy_ covers the delivery being posted, which is in neither container.
  return idle_.wait_for(lock, limit, [this] { return raised_.empty() && waiting_.empty() && !busy_; });
}

void AlertSender::fanOut(const std::vector<store::Webhook>& hooks) {
  // One shared key for the batch: a multimap keeps equal keys in insertion order, so first
  // attempts go out in the order raised.
  const Steady::time_point now = Steady::now();
  for (Alert& alert : raised_) {
    for (const store::Webhook& hook : hooks) {
      if (!hook.Enabled || !chose(hook, alert.Kind)) continue;
      if (waiting_.size() >= kMostWaiting) {
        ++dropped_;
        // Goes on instead of leaving the loop, so that every lost delivery is counted.
        continue;
      }
      waiting_.emplace(now, Delivery{.Webhook = hook.ID, .Attempt = 1, .Message = alert});
    }
  }
  raised_.clear();
}

std::optional<std::string> AlertSender::attempt(const store::Webhook& hook, const Alert& alert) {
  WebhookRequest request = BuildWebhookRequest(hook, alert, Now());
  auto answer = Post(request.URL, request.Body, Timings.timeout);
  if (!answer) return "发送失败: " + answer.error().message();
  return AnswerFault(hook.Format, *answer);
}

std::chrono::milliseconds AlertSender::pauseAfter(int attempt) const {
  std::chrono::milliseconds pause = Timings.firstPause;
  // With the default timings attempts 1, 2, 3 and 4 are followed by 5, 10, 20 and 40 s. Doubling
  // ends once the cap is reached, so a large attempt number cannot overflow.
  for (int i = 1; i < attempt && pause < Timings.longestPause; ++i) pause *= 2;
  return std::min(pause, Timings.longestPause);
}

void AlertSender::run(std::stop_token stop) {
  std::vector<store::Webhook> hooks;
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    auto ready = [&] {
      return !raised_.empty() || hooksChanged_ ||
             (!waiting_.empty() && waiting_.begin()->first <= Steady::now());
    };
    if (waiting_.empty()) {
      wake_.wait(lock, stop, ready);
    } else {
      // The deadline is a reference into waiting_. It stays valid during the wait because only
      // this thread changes the map until Stop() has joined it.
      wake_.wait_until(lock, stop, waiting_.begin()->first, ready);
    }
    if (stop.stop_requested()) return;
    busy_ = true;
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    // Read again while webhooks changed during the read: an alert raised
    // after a webhook was saved then reaches that webhook too.
    while (std::exchange(hooksChanged_, false)) {
      lock.unlock();
      // A failed read keeps the webhooks as they were.
      if (auto read = st_.ListWebhooks()) hooks = std::move(*read);
      lock.lock();
    }
    fanOut(hooks);
    std::optional<Delivery> next;
    if (!waiting_.empty() && waiting_.begin()->first <= Steady::now()) {
      // Taking one delivery per turn lets new alerts and webhook changes in between two posts.
      next = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    lock.unlock();

    if (dropped > 0) util::log::Warn("告警过多，已丢弃部分通知", {{"dropped", std::to_string(dropped)}});
    if (next) {
      // Looked up again by ID, since the webhook may have changed while a retry waited. hooks
      // belongs to this thread and needs no lock.
      auto hook = std::find_if(hooks.begin(), hooks.end(),
                               [&](const store::Webhook& h) { return h.ID == next->Webhook && h.Enabled; });
      if (hook != hooks.end()) {
        std::optional<std::string> error = attempt(*hook, next->Message);
        (void)st_.RecordWebhookAttempt(hook->ID, error.value_or(""));
        if (error && next->Attempt < Timings.attempts) {
          // Counted from the end of the failed post, and with the number of the attempt that
          // failed, hence before the increment.
          const Steady::time_point due = Steady::now() + pauseAfter(next->Attempt);
          ++next->Attempt;
          lock.lock();
          waiting_.emplace(due, std::move(*next));
          lock.unlock();
        } else if (error) {
          util::log::Warn("通知发送失败，已放弃",
                          {{"webhook", util::LoggedText(hook->Name)}, {"err", util::LoggedText(*error)}});
        }
      }
    }
    lock.lock();
    busy_ = false;
    if (raised_.empty() && waiting_.empty()) idle_.notify_all();
  }
}

}  // namespace tollgard::service
