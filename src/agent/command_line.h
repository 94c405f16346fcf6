#pragma once

#include <string>
#include <vector>

namespace tollgard::agent {

struct AgentCommandLine {
  std::string mode = "run";  // run, version or help
  std::string configPath = "./tollgard-agent.toml";
};

// What parsing decided: go on with `line`, or end with `exitStatus` after
// `stderrText` (an error and the usage text) has been written.
struct AgentParse {
  AgentCommandLine line;
  bool proceed = true;
  int exitStatus = 0;
  std::string stderrText;
};

// tollgard-agent [run|version|help] [-c FILE]: the option as `-c FILE`,
// `-c=FILE` or with two dashes; -h/--help select help and -version/--version
// select version. Anything else ends with status 2.
AgentParse ParseAgentCommandLine(const std::vector<std::string>& args);

std::string AgentUsageText();

}  // namespace tollgard::agent
