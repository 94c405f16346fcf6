#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cctype>

namespace tollgard::util {

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::string(op) + " " + path + ": " + text);
}

Result<void> MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(ErrnoError("mkdir", dir, ENOTDIR));
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    TRY(MakeDirs(trimmed.substr(0, slash)));
  }
  if (::mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(ErrnoError("mkdir", dir, errno));
  }
  return {};
}

Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(ErrnoError("write", path, err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(ErrnoError("close", path, errno));
  return {};
}

Result<void> WriteTempFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  auto failed = [&](std::string_view op) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return fail(ErrnoError(op, path, err));
  };
  // A stale temporary from an earlier crash keeps its old mode through O_TRUNC.
  if (::fchmod(fd, mode) != 0) return failed("chmod");
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write");
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail(ErrnoError("close", path, err));
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  TRY(WriteTempFile(tmp, data, mode));
  if (auto renamed = RenameFile(tmp, path); !renamed) {
    ::unlink(tmp.c_str());
    return renamed;
  }
  return {};
}

namespace {

// Takes group and other permissions off `path`, whose status is `st`.
Result<void> NarrowMode(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return fail(ErrnoError("chmod", path, errno));
  return {};
}

}  // namespace

Result<void> RestrictToOwner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(ErrnoError("stat", path, errno));
  }
  return NarrowMode(path, st);
}

Result<void> RestrictOwnDirToOwner(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return RestrictToOwner(dir);
  if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) return {};
  return NarrowMode(dir, st);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(ErrnoError("rename", from + " " + to, errno));
  return {};
}

Result<void> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(ErrnoError("remove", path, errno));
  return {};
}

bool ExistsNotDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace tollgard::util
