// tollgard-agent: keeps a client host's frpc in step with tollgard-web.
#include <sys/stat.h>

#include <cstdio>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/agent_config.h"
#include "agent/command_line.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "util/log.h"
#include "util/text.h"
#include "version/version.h"

using namespace tollgard;

int main(int argc, char** argv) {
  // frpc.toml and the state folder hold secrets.
  ::umask(077);
  // Skips the program name. With argc at 0 there is none, and argv + 1 would lie past the end of
  // the range.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  agent::AgentParse parsed = agent::ParseAgentCommandLine(args);
  if (!parsed.proceed) {
    std::fputs(parsed.stderrText.c_str(), stderr);
    return parsed.exitStatus;
  }
  // Version and help are answered before the configuration is loaded, so they work on a host that
  // has none.
  if (parsed.line.mode == "version") {
    std::printf("%s\n", version::Full().c_str());
    return 0;
  }
  if (parsed.line.mode == "help") {
    std::fputs(agent::AgentUsageText().c_str(), stdout);
    return 0;
  }

  // Before any thread starts: every thread must inherit the blocked signals.
  std::stop_source stop;
  platform::StopSignals signals(stop);

  auto cfg = agent::LoadAgentConfig(parsed.line.configPath);
  if (!cfg) {
    // Printed directly because the logger is set up only after the configuration has loaded.
    std::printf("%s\n", cfg.error().message().c_str());
    return 1;
  }
  util::log::Setup("");
  // Unknown keys, like loose file permissions below, are warned about but do not stop the agent.
  for (const std::string& key : cfg->UnknownKeys) util::log::Warn("未知配置项: " + key);
  if (cfg->ReadableByOthers) {
    util::log::Warn("配置文件含 client_key，却可被其他用户读取；请执行 chmod 600",
                    {{"path", cfg->ConfigPath}});
  }
  auto frpc = platform::LookPath(cfg->FrpcBin);
  if (!frpc) {
    util::log::Error("找不到 frpc，请安装 frpc 或设置 frpc_bin", {{"err", frpc.error().message()}});
    return 1;
  }
  // Running frpc once here shows a binary that cannot be executed at startup, before the agent's
  // loops depend on it. The output is kept for the version in the log line below.
  auto probe = platform::RunCombined(*frpc, {"-v"}, platform::RunLimits{std::chrono::seconds(10)});
  if (!probe.status) {
    util::log::Error("无法运行 frpc", {{"bin", *frpc}, {"err", probe.status.error().message()}});
    return 1;
  }

  util::log::Info("tollgard-agent 启动", {{"version", version::kVersion},
                                          {"url", cfg->ServerURL},
                                          {"frpc", *frpc},
                                          {"frpc_version", util::LoggedText(util::TrimSpace(probe.output))}});
  // The token belongs to the same stop source that was given to the signal handling above, which
  // is how a stop signal reaches the agent. That object lives until main returns, so it covers the
  // whole run.
  const int status = agent::RunAgent(*cfg, stop.get_token());
  util::log::Info("tollgard-agent 退出", {{"status", std::to_string(status)}});
  return status;
}
