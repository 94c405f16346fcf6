/*
 * Decides by existence alone, and a directory does not count; a path given with -c is returned
 * without looking at the disk.
 */
#include "cli/checked_config.h"

#include "util/fs.h"

namespace tollgard::cli {

std::string ConfigPathToCheck(const CommandLine& line, const std::string& packaged) {
  if (line.config_path_given || util::ExistsNotDir(line.config_path)) return line.config_path;
  if (!packaged.empty() && util::ExistsNotDir(packaged)) return packaged;
  return line.config_path;
}

}  // namespace tollgard::cli
