#include "cli/options.h"

#include <optional>

#include "util/go_quote.h"

namespace tollgard::cli {
namespace {

constexpr const char* kSetName = "tollgard-web";

struct Option {
  const char* name;
  const char* help;
  const char* default_value;
  std::string CommandLine::*field;
};

// In alphabetical order, as the usage text lists them.
const Option kOptions[] = {
    {"admin-password", "初始化时的管理员密码，留空自动生成", "", &CommandLine::admin_password},
    {"admin-user", "初始化时的管理员用户名", "admin", &CommandLine::admin_user},
    {"c", "配置文件路径", "./tollgard-web.toml", &CommandLine::config_path},
};

const Option* FindOption(const std::string& name) {
  for (const Option& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

}  // namespace

std::string UsageText() {
  std::string out = std::string("Usage of ") + kSetName + ":\n";
  for (const Option& o : kOptions) {
    out += std::string("  -") + o.name + " string\n    \t" + o.help;
    if (*o.default_value != '\0') out += std::string(" (default ") + util::GoQuote(o.default_value) + ")";
    out += "\n";
  }
  return out;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome outcome;
  std::size_t i = 0;
  if (!args.empty() && (args[0].empty() || args[0][0] != '-')) {
    outcome.line.mode = args[0];
    i = 1;
  }

  auto fail = [&](const std::string& message) {
    outcome.proceed = false;
    outcome.exit_status = 2;
    outcome.stderr_text = message + "\n" + UsageText();
    return outcome;
  };

  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option, or "-" alone
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    std::optional<std::string> value;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Option* option = FindOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        outcome.proceed = false;
        outcome.exit_status = 0;
        outcome.stderr_text = UsageText();
        return outcome;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    outcome.line.*(option->field) = *value;
  }
  return outcome;
}

}  // namespace tollgard::cli
