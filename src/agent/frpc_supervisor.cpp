/*
 * Keeps one frpc child process matched to the last applied document. Apply stores the document,
 * then either rewrites the file and reloads the running child or stops it and starts another. Tend
 * notices an exit, waits out the back-off and starts again from the stored document. The public
 * methods take mu_ and the private helpers expect it to be held, so an Apply that is retrying a
 * reload holds up Tend and Running as well.
 */
#include "agent/frpc_supervisor.h"

#include <thread>

#include "agent/frpc_admin.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"

namespace tollgard::agent {
namespace {

namespace log = util::log;

// What frpc takes only at its start: a change of it needs a restart.
bool sameConnection(const shared::ClientConfigResponse& a, const shared::ClientConfigResponse& b) {
  return a.Frp.ServerAddr == b.Frp.ServerAddr && a.Frp.ServerPort == b.Frp.ServerPort &&
         a.Frp.Token == b.Frp.Token && a.Frp.TLSEnable == b.Frp.TLSEnable &&
         a.Client.ClientID == b.Client.ClientID;
}

// A freshly started frpc opens its admin API within moments: a reload that
// finds nobody listening this soon after the start is tried again before
// frpc restarts.
constexpr auto kAdminStartup = std::chrono::seconds(5);
constexpr auto kReloadPause = std::chrono::milliseconds(300);

}  // namespace

// Port 0 is a placeholder: startLocked chooses a port before each launch.
FrpcSupervisor::FrpcSupervisor(const AgentConfig& cfg, std::string adminPassword)
    : cfg_(cfg),
      web_{"127.0.0.1", 0, "tollgard-agent", std::move(adminPassword)},
      restarts_(cfg.Timings.backoffInitial, cfg.Timings.backoffMax) {}

FrpcSupervisor::~FrpcSupervisor() {
  std::lock_guard lock(mu_);
  stopLocked();
}

util::Result<void> FrpcSupervisor::writeFile(const shared::ClientConfigResponse& doc) {
  TRY(util::MakeDirs(util::DirName(cfg_.FrpcConfigPath)));
  return util::ReplaceFile(cfg_.FrpcConfigPath, shared::RenderFrpcToml(doc, cfg_.ClientKey, web_), 0600);
}

// Expects wanted_ to be set, as it is dereferenced. The port comes first because the file written
// next contains it. A failure is logged and moves nextStart_ on, leaving child_ empty, which is
// the state Tend starts from.
void FrpcSupervisor::startLocked() {
  auto port = FreeLoopbackPort();
  auto fail = [&](const util::Error& e) {
    log::Error("启动 frpc 失败", {{"err", e.message()}});
    nextStart_ = std::chrono::steady_clock::now() + restarts_.Next();
  };
  if (!port) return fail(port.error());
  web_.Port = *port;
  if (auto written = writeFile(*wanted_); !written) return fail(written.error());
  auto started = platform::ChildProcess::StartCapturingOutput(cfg_.FrpcBin, {"-c", cfg_.FrpcConfigPath});
  if (!started) return fail(started.error());
  child_.emplace(std::move(*started));
  // A full pipe would block frpc's writes, so the relay begins reading right after the launch.
  output_.emplace(child_->TakeOutput());
  startedAt_ = std::chrono::steady_clock::now();
  log::Info("frpc 已启动", {{"pid", std::to_string(child_->Pid())}, {"path", cfg_.FrpcConfigPath}});
}

void FrpcSupervisor::stopLocked() {
  if (!child_) return;
  std::string how = child_->Stop(cfg_.Timings.frpcStopGrace);
  // Must follow Stop: the relay's destructor waits for the end of the stream, which a running frpc
  // would hold open.
  output_.reset();  // frpc's last lines before the agent's own
  log::Info("frpc 已停止", {{"pid", std::to_string(child_->Pid())}, {"status", how}});
  child_.reset();
}

util::Result<void> FrpcSupervisor::Apply(const shared::ClientConfigResponse& doc, HttpClient& http) {
  std::lock_guard lock(mu_);
  // Compared before wanted_ is overwritten, as the old parameters are gone afterwards.
  const bool restart = child_ && wanted_ && !sameConnection(*wanted_, doc);
  wanted_ = doc;
  if (child_ && !child_->Exited() && !restart) {
    TRY(writeFile(doc));
    util::Result<void> reloaded = ReloadFrpc(http, web_);
    // Only an unavailable API is worth another try. A child started 4.9 s ago gets one more after
    // the 300 ms pause; one started 5 s ago gets none and is restarted.
    while (!reloaded && reloaded.error().kind() == util::ErrorKind::kUnavailable &&
           std::chrono::steady_clock::now() - startedAt_ < kAdminStartup) {
      std::this_thread::sleep_for(kReloadPause);
      reloaded = ReloadFrpc(http, web_);
    }
    if (reloaded) {
      log::Info("frpc 已重载配置", {{"pid", std::to_string(child_->Pid())}});
      return {};
    }
    log::Warn("frpc 重载失败，重新启动 frpc", {{"err", reloaded.error().message()}});
  } else if (restart) {
    log::Info("frps 连接参数已变化，重新启动 frpc");
  }
  stopLocked();
  restarts_.Reset();
  startLocked();
  return {};
}

void FrpcSupervisor::Stop(const std::string& why) {
  std::lock_guard lock(mu_);
  // Without a document Tend has nothing to start, so frpc stays down.
  wanted_.reset();
  if (child_) log::Info("停止 frpc", {{"reason", why}});
  stopLocked();
}

bool FrpcSupervisor::Tend() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (child_) {
    std::optional<std::string> how = child_->Exited();
    if (!how) {
      // A run as long as the longest wait proves the start good again.
      if (now - startedAt_ >= cfg_.Timings.backoffMax) restarts_.Reset();
      return false;
    }
    output_.reset();
    const auto wait = restarts_.Next();
    log::Warn("frpc 意外退出，稍后重新启动", {{"pid", std::to_string(child_->Pid())},
                                              {"status", *how},
                                              {"retry_in_ms", std::to_string(wait.count())}});
    child_.reset();
    nextStart_ = now + wait;
    return true;
  }
  if (!wanted_ || now < nextStart_) return false;
  startLocked();
  // An empty child_ means the launch failed and nextStart_ has moved on, so there is no change to
  // report.
  return child_.has_value();
}

std::optional<shared::FrpcWebServer> FrpcSupervisor::Running() {
  std::lock_guard lock(mu_);
  // frpc may have exited without Tend having seen it yet, so child_ alone does not prove that it
  // runs.
  if (!child_ || child_->Exited()) return std::nullopt;
  return web_;
}

}  // namespace tollgard::agent
