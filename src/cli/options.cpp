/*
 * Turns the arguments into a CommandLine with the help of one option table, which also supplies
 * the usage text. ParseCommandLine takes the mode word, then the options, then leaves the rest as
 * args; it does not check whether the mode exists. Nothing is printed here: help and errors go
 * back to the caller in ParseOutcome.
 */
#include "cli/options.h"

#include <optional>

#include "util/go_quote.h"

namespace tollgard::cli {
namespace {

constexpr const char* kSetName = "tollgard-web";

// One row per option; parsing and help both walk the table, so a new option needs a row and a
// CommandLine field. default_value is only text for the help: the value in force is the member's
// initialiser in CommandLine, and the two must be kept equal.
struct Option {
  const char* name;
  const char* help;
  const char* default_value;
  std::string CommandLine::*field;
};

// In alphabetical order, as the usage text lists them.
const Option kOptions[] = {
    {"admin-password", "管理员密码（init、admin-password），留空自动生成", "", &CommandLine::admin_password},
    {"admin-password-file", "生成的管理员密码写入此文件（0600）而不打印（init、admin-password）", "",
     &CommandLine::admin_password_file},
    {"admin-user", "管理员用户名（init、admin-password）", "admin", &CommandLine::admin_user},
    {"c", "配置文件路径", "./tollgard-web.toml", &CommandLine::config_path},
};

// The modes and what each does, one line each, as the help text lists them.
constexpr const char* kModes =
    "用法: tollgard-web [模式] [选项] [参数]\n"
    "\n"
    "模式:\n"
    "  run                 启动服务（默认）：管理后台、API 与 frps Plugin 回调，直到 Ctrl+C 或 SIGTERM\n"
    "  init                初始化：配置文件、数据库、首个管理员和 frps 配置文件\n"
    "  gen-frps-config     打印当前设置生成的 frps 配置\n"
    "  admin-password      设置已有管理员（-admin-user）的密码，-admin-password 留空则生成并打印；"
    "服务运行时也可用，新密码立即生效，已登录的会话保留到过期或服务重启\n"
    "  backup OUT.db       用 SQLite 在线备份把数据库一致地复制到 "
    "OUT.db（服务运行时也可用；不覆盖已有文件）\n"
    "  check               检查配置：未知配置项、无效取值、不可写的路径、frps 是否找到、已安装的 frps "
    "配置是否过期\n"
    "  version             打印版本（同 --version）\n"
    "  help                打印本说明（同 -h、--help）\n"
    "\n";

const Option* FindOption(const std::string& name) {
  for (const Option& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

}  // namespace

std::string UsageText() {
  std::string out = std::string(kModes) + "Usage of " + kSetName + ":\n";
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
  // An empty first argument also counts as a mode word. When the first argument is an option, i
  // stays 0 and the mode keeps its initial value.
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
    // Refuses ---x, -=x and --=x.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    std::optional<std::string> value;
    // Splits at the first equals sign: -c=a=b gives the name c and the value a=b, while -c= gives
    // an empty value that still counts as given.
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
      // Parsing goes on after -version, so a bad option behind it still ends with status 2;
      // -version=x falls through to the error below.
      if (name == "version" && !value) {
        outcome.line.mode = "version";
        continue;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like: -c -admin-user sets config_path to
      // "-admin-user".
      value = args[i++];
    }
    outcome.line.*(option->field) = *value;
    if (option->field == &CommandLine::config_path) outcome.line.config_path_given = true;
  }
  // For backup -c f OUT.db the loop stops with i = 3, and args becomes just OUT.db.
  outcome.line.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return outcome;
}

}  // namespace tollgard::cli
