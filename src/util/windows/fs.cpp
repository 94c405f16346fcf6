// util/fs.h's folders, modes, renames and removals on Windows; the reading
// and writing of files is util/fs.cpp's. UTF-8 paths go to the wide (UTF-16)
// API and a rename replaces its target with MoveFileExW. Windows has no
// permission bits: the modes are not applied, and a file is as open as the
// ACL it inherits from its folder.
#include "util/fs.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "util/windows/wide.h"

namespace tollgard::util {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

DWORD Attributes(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str());
}

}  // namespace

Result<void> MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  std::string trimmed = dir;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back()) && trimmed[trimmed.size() - 2] != ':')
    trimmed.pop_back();
  DWORD attributes = Attributes(trimmed);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(ErrnoError("mkdir", dir, ENOTDIR));
  }
  std::size_t slash = trimmed.find_last_of("/\\");
  // "C:\x" and "\x": the root before the last separator exists or cannot be made.
  if (slash != std::string::npos && slash > 0 && trimmed[slash - 1] != ':') {
    TRY(MakeDirs(trimmed.substr(0, slash)));
  }
  if (!::CreateDirectoryW(Widen(trimmed).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(ErrnoError("mkdir", dir, ErrnoFromWin32(::GetLastError())));
  }
  return {};
}

Result<void> RestrictToOwner(const std::string& /*path*/) {
  return {};
}

Result<void> RestrictOwnDirToOwner(const std::string& /*dir*/) {
  return {};
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  // A plain rename refuses an existing target on Windows.
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(ErrnoError("rename", from + " " + to, ErrnoFromWin32(::GetLastError())));
  }
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::_wunlink(Widen(path).c_str()) != 0) return fail(ErrnoError("remove", path, errno));
  return {};
}

bool ExistsNotDir(const std::string& path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tollgard::util
