// util/fs.h on Windows: UTF-8 paths go to the wide (UTF-16) API, files are
// binary, a rename replaces its target with MoveFileExW, a sync is
// FlushFileBuffers (_commit). Windows has no permission bits: the modes are
// not applied, and a file is as open as the ACL it inherits from its folder.
#include "util/fs.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/windows/wide.h"

// windows.h names its own ReplaceFile (a macro for ReplaceFileW or
// ReplaceFileA); ours is util::ReplaceFile.
#undef ReplaceFile

namespace tollgard::util {
namespace {

constexpr int kWriteFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

int OpenForWriting(const std::string& path) {
  return ::_wopen(Widen(path).c_str(), kWriteFlags, _S_IREAD | _S_IWRITE);
}

// Writes all of `data`; false with errno set when a write fails.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    int n = ::_write(fd, data.data(), chunk);
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

DWORD Attributes(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str());
}

}  // namespace

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::string(op) + " " + path + ": " + text);
}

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

Result<void> WriteFile(const std::string& path, std::string_view data, unsigned /*mode*/) {
  int fd = OpenForWriting(path);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  if (!WriteAll(fd, data)) {
    int err = errno;
    ::_close(fd);
    return fail(ErrnoError("write", path, err));
  }
  if (::_close(fd) != 0) return fail(ErrnoError("close", path, errno));
  return {};
}

Result<void> WriteTempFile(const std::string& path, std::string_view data, unsigned /*mode*/) {
  int fd = OpenForWriting(path);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  auto failed = [&](std::string_view op) {
    int err = errno;
    ::_close(fd);
    ::_wunlink(Widen(path).c_str());
    return fail(ErrnoError(op, path, err));
  };
  if (!WriteAll(fd, data)) return failed("write");
  if (::_commit(fd) != 0) return failed("sync");
  if (::_close(fd) != 0) {
    int err = errno;
    ::_wunlink(Widen(path).c_str());
    return fail(ErrnoError("close", path, err));
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  TRY(WriteTempFile(tmp, data, mode));
  if (auto renamed = RenameFile(tmp, path); !renamed) {
    ::_wunlink(Widen(tmp).c_str());
    return renamed;
  }
  return {};
}

Result<void> RestrictToOwner(const std::string& /*path*/) {
  return {};
}

Result<void> RestrictOwnDirToOwner(const std::string& /*dir*/) {
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    int n = ::_read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      ::_close(fd);
      return fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::_close(fd);
  return out;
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
