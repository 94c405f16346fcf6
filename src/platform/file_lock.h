#pragma once

#include <string>

#include "util/error.h"

namespace tollgard::platform {

// An exclusive advisory lock on a lock file, held until the object goes away.
// It excludes other holders in this process and in other processes alike.
class FileLock {
 public:
  // Opens `path` (created with 0600 when missing; the file stays afterwards)
  // and waits until the lock is free. Errors are the file system's.
  static util::Result<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tollgard::platform
