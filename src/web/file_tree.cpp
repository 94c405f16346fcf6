/*
 * Indexes files by name and derives directories from the slashes in those names; lookups check a
 * name's form before searching.
 */
#include "web/file_tree.h"

#include "util/text.h"

namespace tollgard::web {

FileTree::FileTree(std::initializer_list<File> files) {
  for (const File& f : files) Add(f);
}

void FileTree::Add(const File& file) {
  // A repeated name replaces the earlier data.
  files_[file.name] = file.data;
  // The root exists only once a file is added, so IsDir(".") is false for an empty tree.
  dirs_["."] = true;
  // Each prefix that ends before a slash is a directory: "a/b/c.js" adds "a" and "a/b".
  for (std::size_t slash = file.name.find('/'); slash != std::string_view::npos;
       slash = file.name.find('/', slash + 1)) {
    dirs_[std::string(file.name.substr(0, slash))] = true;
  }
}

bool FileTree::ValidName(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (std::string_view element : util::SplitString(name, '/')) {
    if (element.empty() || element == "." || element == "..") return false;
  }
  return true;
}

std::optional<std::string_view> FileTree::Read(std::string_view name) const {
  if (!ValidName(name)) return std::nullopt;
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool FileTree::IsDir(std::string_view name) const {
  return ValidName(name) && dirs_.contains(std::string(name));
}

bool FileTree::Opens(std::string_view name) const {
  return Read(name).has_value() || IsDir(name);
}

}  // namespace tollgard::web
