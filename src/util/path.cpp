/*
 * Cleans, joins and splits paths purely as text, without looking at the file system, so symbolic
 * links are not resolved. CleanElements does the work for both platforms; CleanPath wraps it and
 * supplies "." for an empty result, and JoinPath and DirName pass their results through CleanPath.
 * On Windows, VolumeName first cuts off the drive or UNC share, so that ".." elements cannot eat
 * into it.
 */
#include "util/path.h"

#include <vector>

#include "util/text.h"

namespace tollgard::util {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
constexpr char kSeparator = '\\';
#else
constexpr std::string_view kSeparators = "/";
constexpr char kSeparator = '/';
#endif

// Go's lexical clean of a path without its volume: empty and "." elements
// dropped, ".." taking back the element before it (kept at the front of a
// relative path, dropped at a root), joined by kSeparator. Empty when nothing
// is left of a relative path.
std::string CleanElements(std::string_view path) {
  const bool rooted = !path.empty() && kSeparators.find(path.front()) != std::string_view::npos;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes path.size() itself, where the last part is empty; the step to end + 1 then
  // ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be taken back by another one: "a/../../b" drops a, keeps the second
      // ".." and gives "../b", while "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? std::string(1, kSeparator) : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(kSeparator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view path) {
  // Without this case the added separator would turn a relative path into a rooted one: "" and "a"
  // would give "/a".
  if (base.empty()) return CleanPath(path);
  if (path.empty()) return CleanPath(base);
  std::string joined(base);
  joined.push_back(kSeparator);
  joined.append(path);
  return CleanPath(joined);
}

#ifdef _WIN32
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The volume at the front of `path`: "C:", or "\\server\share" of a UNC
// path (either slash); empty when there is none.
std::string_view VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return path.substr(0, 2);
  }
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    std::size_t server_end = path.find_first_of("/\\", 2);
    // A server without a share name is not a volume.
    if (server_end == std::string_view::npos || server_end + 1 >= path.size() ||
        IsSeparator(path[server_end + 1])) {
      return {};
    }
    std::size_t share_end = path.find_first_of("/\\", server_end + 1);
    return path.substr(0, share_end);
  }
  return {};
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::string volume(VolumeName(path));
  for (char& c : volume) c = c == '/' ? '\\' : c;
  std::string_view rest = path.substr(volume.size());
  // A bare drive means the current directory on that drive, so "C:" becomes "C:."; a UNC share
  // stands by itself.
  if (rest.empty()) return volume.size() > 2 ? volume : volume + ".";
  std::string out = CleanElements(rest);
  return volume + (out.empty() ? "." : out);
}

std::string DirName(std::string_view path) {
  std::string_view volume = VolumeName(path);
  std::size_t slash = path.find_last_of("/\\");
  // With no separator after the volume, the length below comes out as 0 and dir as ".". An empty
  // volume wraps slash to the maximum, and slash + 1 wraps back to 0.
  if (slash == std::string_view::npos || slash < volume.size()) slash = volume.size() - 1;
  std::string dir = CleanPath(path.substr(volume.size(), slash + 1 - volume.size()));
  if (dir == "." && volume.size() > 2) return CleanPath(volume);
  return CleanPath(std::string(volume) + dir);
}

bool IsAbsolutePath(std::string_view path) {
  std::string_view volume = VolumeName(path);
  if (volume.size() > 2) return true;  // UNC
  // "C:x" is relative to the drive's current directory, so a separator must follow the colon.
  return volume.size() == 2 && path.size() > 2 && IsSeparator(path[2]);
}
#else
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = CleanElements(path);
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the cut so that "/a" gives "/"; without it the empty rest would become
  // ".".
  return CleanPath(path.substr(0, slash + 1));
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}
#endif

}  // namespace tollgard::util
