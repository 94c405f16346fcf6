/*
 * Copies the database in data_dir to the single path argument; backup validates and does the work,
 * backupDatabase turns its result into output and an exit status.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/modes.h"
#include "store/backup.h"
#include "util/log.h"
#include "util/path.h"

namespace tollgard::cli {
namespace {

util::Result<std::string> backup(const config::Config& cfg, const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return util::fail("用法: tollgard-web backup -c FILE OUT.db");
  if (cfg.DataDir.empty()) return util::fail("data_dir 为空");
  char cwd[4096];
  std::string out = args[0];
  // Joined to the working directory so that the message at the end names the full path: x.db given
  // in /root is reported as /root/x.db.
  if (!util::IsAbsolutePath(out) && ::getcwd(cwd, sizeof cwd) != nullptr) out = util::JoinPath(cwd, out);
  TRY(store::BackupDatabase(cfg.DataDir + "/tollgard.db", out));
  return out;
}

}  // namespace

int backupDatabase(const config::Config& cfg, const std::vector<std::string>& args) {
  auto done = backup(cfg, args);
  if (!done) {
    util::log::Error("备份失败", {{"err", done.error().message()}});
    return 1;
  }
  std::printf("数据库已备份到: %s\n", done->c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tollgard::cli
