/*
 * Puts the carried frps executable on disk and lets the configuration point at it.
 * WriteOutCarriedFrps calls ensureBundledFrps, which creates data_dir and hands the bytes to
 * Extract; a failure on the way ends as a warning, so the calling mode goes on.
 */
#include "bundled/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/crypto.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/path.h"

namespace tollgard::bundled {

util::Result<std::string> Extract(const std::string& dir, const std::string& name, std::string_view bytes) {
  if (bytes.empty()) return util::fail("内嵌二进制内容为空");
  std::string bin_dir = util::JoinPath(dir, "bin");
  TRY(util::MakeDirs(bin_dir));
  std::string target = util::JoinPath(bin_dir, name);

  // An existing file that cannot be read counts as different and is written anew.
  std::string want = util::Sha256(bytes);
  if (auto current = util::ReadFile(target); current && util::Sha256(*current) == want) return target;

  // Sits beside the target, so the rename stays within one directory and the target is not seen
  // half written.
  std::string tmp = target + ".tmp";
  TRY(util::WriteFile(tmp, bytes, 0755));
  ::chmod(tmp.c_str(), 0755);  // the creation mode is narrowed by the umask
  // util::RenameFile: on Windows a plain rename refuses an existing target.
  auto moved = util::RenameFile(tmp, target);
  if (moved) return target;

  // Kept before the clean-up, since this is the error returned when there is no older file to fall
  // back on.
  util::Error renamed = moved.error();
  (void)util::RemoveFile(tmp);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return util::fail(renamed);
  util::log::Warn("内嵌 frp 二进制更新失败，继续使用现有文件",
                  {{"path", target}, {"err", renamed.message()}});
  return target;
}

util::Result<std::string> ensureBundledFrps(const config::Config& cfg) {
  std::string_view carried = CarriedFrps();
  if (carried.empty()) return std::string();
  TRY(util::MakeDirs(cfg.DataDir));
  return Extract(cfg.DataDir, kFrpsFileName, carried);
}

void WriteOutCarriedFrps(config::Config& cfg) {
  auto path = ensureBundledFrps(cfg);
  if (!path) {
    util::log::Warn("释放内嵌 frps 失败", {{"err", path.error().message()}});
    return;
  }
  // A configured frps_bin wins; an empty path means that nothing was carried, and cfg stays as it
  // was.
  if (!path->empty() && cfg.FrpsBin.empty()) cfg.FrpsBin = *path;
}

}  // namespace tollgard::bundled
