// The control loop: authentication, the configuration long-poll, and what
// each answer of tollgard-web means for frpc.
#include "agent/agent.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/admin_password.h"
#include "agent/agent_session.h"
#include "agent/backoff.h"
#include "agent/frpc_supervisor.h"
#include "agent/server_api.h"
#include "agent/status_reporter.h"
#include "shared/agent_read.h"
#include "util/log.h"

namespace tollgard::agent {
namespace {

namespace log = util::log;

// Waits `d` or until `stop` is requested.
void pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
}

std::string describe(const util::Result<ServerAnswer>& answer) {
  if (!answer) return answer.error().message();
  std::string text = std::to_string(answer->status);
  if (!answer->error.empty()) text += " " + answer->error;
  return text;
}

class ControlLoop {
 public:
  ControlLoop(const AgentConfig& cfg, FrpcSupervisor& frpc, AgentSession& session, StatusReporter& reporter)
      : cfg_(cfg),
        frpc_(frpc),
        session_(session),
        reporter_(reporter),
        api_(cfg, http_),
        network_(cfg.Timings.backoffInitial, cfg.Timings.backoffMax),
        repeats_(cfg.Timings.backoffInitial, cfg.Timings.backoffMax) {}

  int Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::optional<int> exit = session_.Token().empty() ? authenticate(stop) : poll(stop);
      if (exit) return *exit;
    }
    return 0;
  }

 private:
  // Each step answers an exit status when the agent must end.
  std::optional<int> authenticate(std::stop_token stop) {
    auto answer = api_.Authenticate();
    if (answer && answer->status == 200) {
      auto issued = shared::ReadClientAuthResponse(answer->body);
      if (!issued) return retryLater(stop, "认证应答无法解析: " + issued.error().message());
      session_.Set(issued->Token);
      network_.Reset();
      if (refused_) log::Info("client_key 已被接受");
      refused_ = false;
      log::Info("已通过 tollgard-web 认证", {{"config_version", std::to_string(issued->ConfigVersion)}});
      return std::nullopt;
    }
    if (answer && answer->status == 401) {
      // The server cannot tell a wrong secret from a disabled client here.
      stopFrpc("客户端认证失败");
      log::Error(
          "客户端密钥已失效，请更新 client_key",
          {{"err", answer->error}, {"retry_in_ms", std::to_string(cfg_.Timings.retryInterval.count())}});
      refused_ = true;
      pause(stop, cfg_.Timings.retryInterval);
      return std::nullopt;
    }
    if (answer && answer->status == 429) {
      log::Warn("认证失败次数过多，稍后重试", {{"err", answer->error}});
      pause(stop, cfg_.Timings.retryInterval);
      return std::nullopt;
    }
    return retryLater(stop, "连接 tollgard-web 失败: " + describe(answer));
  }

  std::optional<int> poll(std::stop_token stop) {
    const std::string token = session_.Token();
    auto answer =
        api_.Config(token, version_, [&] { return stop.stop_requested() || session_.Token() != token; });
    if (stop.stop_requested() || session_.Token() != token) return std::nullopt;
    if (!answer) return retryLater(stop, "连接 tollgard-web 失败: " + describe(answer));
    switch (answer->status) {
      case 200:
        return take(stop, answer->body);
      case 401:
        // The token ended (its 24 hours, a restart of the server, a new secret).
        session_.Refused(token);
        log::Info("令牌已失效，重新认证");
        return std::nullopt;
      case 403:
        if (!disabled_) log::Warn("客户端已被禁用，frpc 已停止", {{"err", answer->error}});
        disabled_ = true;
        stopFrpc("客户端已被禁用");
        pause(stop, cfg_.Timings.retryInterval);
        return std::nullopt;
      case 404:
        stopFrpc("客户端已被删除");
        log::Error("客户端已在 tollgard-web 中删除，tollgard-agent 退出", {{"err", answer->error}});
        return 1;
      default:
        return retryLater(stop, "获取配置失败: " + describe(answer));
    }
  }

  std::optional<int> take(std::stop_token stop, const std::string& body) {
    auto read = shared::ReadConfigAnswer(body);
    if (!read) return retryLater(stop, "配置应答无法解析: " + read.error().message());
    network_.Reset();
    if (disabled_) log::Info("客户端已重新启用");
    disabled_ = false;
    if (read->Unchanged) {
      repeats_.Reset();
      // A server whose version went back (a restored database) sends the document again.
      if (read->Version < version_) version_ = 0;
      return std::nullopt;
    }
    if (body == applied_) return sameDocumentAgain(stop, read->Version);
    if (auto applied = frpc_.Apply(read->Document, http_); !applied) {
      return retryLater(stop, "写入 frpc 配置失败: " + applied.error().message());
    }
    applied_ = body;
    repeats_.Reset();
    version_ = read->Version;
    log::Info("已应用配置", {{"config_version", std::to_string(version_)},
                             {"proxies", std::to_string(read->Document.Proxies.size())}});
    reporter_.Soon();
    return std::nullopt;
  }

  // The document frpc already runs came again instead of a wait for a change:
  // frpc is left alone, and the next question waits longer each time, so a
  // server that answers at once is not asked (nor frpc reloaded) in a tight loop.
  std::optional<int> sameDocumentAgain(std::stop_token stop, std::int64_t version) {
    version_ = version;
    const auto wait = repeats_.Next();
    log::Warn("tollgard-web 重复发送了已应用的配置，稍后再询问",
              {{"config_version", std::to_string(version)}, {"retry_in_ms", std::to_string(wait.count())}});
    pause(stop, wait);
    return std::nullopt;
  }

  std::optional<int> retryLater(std::stop_token stop, const std::string& why) {
    const auto wait = network_.Next();
    log::Warn(why, {{"retry_in_ms", std::to_string(wait.count())}});
    pause(stop, wait);
    return std::nullopt;
  }

  // frpc stops until a document comes again, which version 0 asks for.
  void stopFrpc(const std::string& why) {
    frpc_.Stop(why);
    version_ = 0;
    applied_.clear();
    reporter_.Soon();
  }

  const AgentConfig& cfg_;
  FrpcSupervisor& frpc_;
  AgentSession& session_;
  StatusReporter& reporter_;
  HttpClient http_;
  ServerApi api_;
  Backoff network_;
  Backoff repeats_;
  std::int64_t version_ = 0;
  // The answer whose document frpc runs, as the server wrote it.
  std::string applied_;
  bool refused_ = false;
  bool disabled_ = false;
};

}  // namespace

int RunAgent(const AgentConfig& cfg, std::stop_token stop) {
  auto password = LoadOrCreateAdminPassword(cfg.StateDir);
  if (!password) {
    log::Error("准备状态目录失败", {{"path", cfg.StateDir}, {"err", password.error().message()}});
    return 1;
  }
  FrpcSupervisor frpc(cfg, std::move(*password));
  AgentSession session;
  StatusReporter reporter(cfg, frpc, session);
  int status = 0;
  {
    std::jthread watch([&](std::stop_token own) { reporter.Run(own); });
    std::stop_callback forward(stop, [&] { watch.request_stop(); });
    status = ControlLoop(cfg, frpc, session, reporter).Run(stop);
    watch.request_stop();
  }
  frpc.Stop(status == 0 ? "tollgard-agent 退出" : "客户端已被删除");
  return status;
}

}  // namespace tollgard::agent
