#include "util/path.h"

#include <vector>

#include "util/text.h"

namespace tollgard::util {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  for (std::string_view part : SplitString(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view base, std::string_view path) {
  if (base.empty()) return CleanPath(path);
  if (path.empty()) return CleanPath(base);
  std::string joined(base);
  joined.push_back('/');
  joined.append(path);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace tollgard::util
