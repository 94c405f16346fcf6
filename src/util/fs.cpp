// util/fs.h's reading and writing of whole files, the same on every platform
// but for the few calls below. The rest lives in posix/fs.cpp and
// windows/fs.cpp.
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "util/windows/wide.h"
#endif

namespace tollgard::util {
namespace {

// The descriptor calls, each failing with -1 and errno. Windows takes UTF-16
// paths, names the calls with an underscore, opens every file binary and
// without inheritance, has no permission bits (files take the ACL of their
// folder) and syncs with _commit (FlushFileBuffers).
#ifdef _WIN32
int OpenFd(const std::string& path, int flags, unsigned /*mode*/) {
  return ::_wopen(Widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int ChmodFd(int /*fd*/, unsigned /*mode*/) {
  return 0;
}
int ReadFd(int fd, char* buf, std::size_t size) {
  return ::_read(fd, buf, static_cast<unsigned>(size));
}
// At most 1 GiB a call: the count is an unsigned int.
int WriteFd(int fd, std::string_view data) {
  return ::_write(fd, data.data(), static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30)));
}
int SyncFd(int fd) {
  return ::_commit(fd);
}
int CloseFd(int fd) {
  return ::_close(fd);
}
#else
int OpenFd(const std::string& path, int flags, unsigned mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
int ChmodFd(int fd, unsigned mode) {
  return ::fchmod(fd, mode);
}
// Reads and writes go on after a signal interrupts them.
ssize_t ReadFd(int fd, char* buf, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}
ssize_t WriteFd(int fd, std::string_view data) {
  while (true) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}
int SyncFd(int fd) {
  return ::fsync(fd);
}
int CloseFd(int fd) {
  return ::close(fd);
}
#endif

constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC;

// Writes all of `data`; false with errno set when a write fails.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = WriteFd(fd, data);
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::string(op) + " " + path + ": " + text);
}

Result<void> WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = OpenFd(path, kWriteFlags, mode);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  if (!WriteAll(fd, data)) {
    int err = errno;
    CloseFd(fd);
    return fail(ErrnoError("write", path, err));
  }
  if (CloseFd(fd) != 0) return fail(ErrnoError("close", path, errno));
  return {};
}

Result<void> WriteTempFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = OpenFd(path, kWriteFlags, mode);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  auto failed = [&](std::string_view op) {
    int err = errno;
    CloseFd(fd);
    (void)RemoveFile(path);
    return fail(ErrnoError(op, path, err));
  };
  // A stale temporary from an earlier crash keeps its old mode through O_TRUNC.
  if (ChmodFd(fd, mode) != 0) return failed("chmod");
  if (!WriteAll(fd, data)) return failed("write");
  if (SyncFd(fd) != 0) return failed("sync");
  if (CloseFd(fd) != 0) {
    int err = errno;
    (void)RemoveFile(path);
    return fail(ErrnoError("close", path, err));
  }
  return {};
}

Result<void> ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  TRY(WriteTempFile(tmp, data, mode));
  if (auto renamed = RenameFile(tmp, path); !renamed) {
    (void)RemoveFile(tmp);
    return renamed;
  }
  return {};
}

Result<void> SyncFile(const std::string& path) {
  // Opened for writing: Windows flushes (_commit) only through such a handle.
  int fd = OpenFd(path, O_RDWR, 0);
  if (fd < 0 || SyncFd(fd) != 0) {
    int err = errno;
    if (fd >= 0) CloseFd(fd);
    return fail(ErrnoError("fsync", path, err));
  }
  CloseFd(fd);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = OpenFd(path, O_RDONLY, 0);
  if (fd < 0) return fail(ErrnoError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    auto n = ReadFd(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      CloseFd(fd);
      return fail(ErrnoError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  CloseFd(fd);
  return out;
}

}  // namespace tollgard::util
