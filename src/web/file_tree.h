#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tollgard::web {

// A read-only tree of files, by slash-separated names relative to its root
// ("index.html", "assets/app.js"). Directories exist by holding files. The
// tree refers to the files' bytes and names; they must outlive it (the
// executable's embedded data, or literals in tests).
class FileTree {
 public:
  struct File {
    std::string_view name;
    std::string_view data;
  };

  FileTree() = default;
  FileTree(std::initializer_list<File> files);

  // A name the tree accepts: not empty, no leading or trailing slash, no
  // empty, "." or ".." element; "." alone is the root.
  static bool ValidName(std::string_view name);

  // The file's bytes, for a valid name of a file.
  std::optional<std::string_view> Read(std::string_view name) const;
  // Whether a valid name is a directory (the root "." included).
  bool IsDir(std::string_view name) const;
  // Whether a valid name opens, as a file or a directory.
  bool Opens(std::string_view name) const;

 private:
  void Add(const File& file);

  std::map<std::string_view, std::string_view> files_;
  std::map<std::string, bool> dirs_;
};

// The web console's built files (console/dist) as the executable holds them;
// an empty tree when the build had none.
const FileTree& ConsoleAssets();

}  // namespace tollgard::web
