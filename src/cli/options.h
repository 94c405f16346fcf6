#pragma once

#include <string>
#include <vector>

namespace tollgard::cli {

// The mode word and the three options of the command line.
struct CommandLine {
  std::string mode = "run";
  std::string config_path = "./tollgard-web.toml";
  std::string admin_user = "admin";
  std::string admin_password;
};

// What parsing decided: go on with `line`, or end now with `exit_status`
// after the help or error text has gone to standard error.
struct ParseOutcome {
  CommandLine line;
  bool proceed = true;
  int exit_status = 0;
  std::string stderr_text;  // what was (or is to be) written to standard error
};

// Splits off the mode word and parses the options in the usual single- or
// double-dash style: `-name value` or `-name=value`, stopping at the first
// non-option or after "--"; a repeated option keeps its last value.
// A help request ends with status 0, any other option error with status 2.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// The usage text, heading included.
std::string UsageText();

}  // namespace tollgard::cli
