#pragma once

#include <string>
#include <string_view>

namespace tollgard::util {

// Lexical clean of a slash-separated path: repeated slashes, "." elements and
// ".." after a real element are removed; "" becomes "."; no trailing slash.
// On Windows both slashes separate, a volume ("C:", "\\server\share") stays
// in front, and the result uses backslashes.
std::string CleanPath(std::string_view path);

// Joins `base` and `path` and cleans the result.
std::string JoinPath(std::string_view base, std::string_view path);

// Directory part of a cleaned path ("." when there is none).
std::string DirName(std::string_view path);

// Whether `path` names the same file from any working directory: it starts
// with "/"; on Windows, with a drive and a separator ("C:\") or two
// separators (a UNC path).
bool IsAbsolutePath(std::string_view path);

}  // namespace tollgard::util
