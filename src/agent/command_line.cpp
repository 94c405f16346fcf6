/*
 * Parses arguments left to right into an AgentParse, without printing or exiting itself. A mode
 * word counts only in first place; options follow it, and a later choice overrides an earlier one.
 */
#include "agent/command_line.h"

namespace tollgard::agent {

std::string AgentUsageText() {
  return "用法: tollgard-agent [模式] [-c 配置文件]\n"
         "\n"
         "模式:\n"
         "  run        运行（默认）：向 tollgard-web 认证、获取配置、写入 frpc.toml 并守护 frpc，直到 Ctrl+C "
         "或 "
         "SIGTERM\n"
         "  version    打印版本（同 --version）\n"
         "  help       打印本说明（同 -h、--help）\n"
         "\n"
         "选项:\n"
         "  -c string  配置文件路径 (default \"./tollgard-agent.toml\")\n";
}

AgentParse ParseAgentCommandLine(const std::vector<std::string>& args) {
  AgentParse out;
  // Fills the shared result and returns a copy, so each error site can return directly.
  auto fail = [&](const std::string& message) {
    out.proceed = false;
    out.exitStatus = 2;
    out.stderrText = message + "\n" + AgentUsageText();
    return out;
  };
  std::size_t i = 0;
  if (!args.empty() && !args[0].starts_with('-')) {
    out.line.mode = args[0];
    i = 1;
    if (out.line.mode != "run" && out.line.mode != "version" && out.line.mode != "help") {
      return fail("未知模式: " + out.line.mode + "（可选 run/version/help）");
    }
  }
  for (; i < args.size(); ++i) {
    std::string arg = args[i];
    // Dropping one dash lets --c=x and -c=x share the branches below.
    if (arg.starts_with("--")) arg.erase(0, 1);
    if (arg == "-h" || arg == "-help") {
      out.line.mode = "help";
    } else if (arg == "-version") {
      out.line.mode = "version";
    } else if (arg == "-c") {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -c");
      // The next argument is taken whole, even if it starts with a dash.
      out.line.configPath = args[++i];
    } else if (arg.starts_with("-c=")) {
      out.line.configPath = arg.substr(3);
    } else {
      // Quotes args[i], since arg may have lost a dash.
      return fail("无法识别的参数: " + args[i]);
    }
  }
  return out;
}

}  // namespace tollgard::agent
