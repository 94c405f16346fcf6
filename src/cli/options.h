#pragma once

#include <string>
#include <vector>

namespace tollgard::cli {

// The mode word, the three options and the arguments after the options.
struct CommandLine {
  std::string mode = "run";
  std::string config_path = "./tollgard-web.toml";
  bool config_path_given = false;  // -c was on the command line
  std::string admin_user = "admin";
  std::string admin_password;
  std::string admin_password_file;  // where a generated password goes instead of standard output
  std::vector<std::string> args;    // what follows the options (backup's OUT.db)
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
// A help request (-h, -help) ends with status 0, any other option error with
// status 2; -version (or --version) anywhere among the options selects the
// mode "version".
ParseOutcome ParseCommandLine(const std::vector<std::string>& args);

// The help text: the modes, one line each, then the options.
std::string UsageText();

}  // namespace tollgard::cli
