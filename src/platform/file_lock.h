#pragma once

#include <string>

#include "util/error.h"

namespace tollgard::platform {

// An exclusive advisory lock on a lock file, held until the object goes away.
// It excludes other holders in this process and in other processes alike
// (on Windows: LockFileEx on a handle of its own).
class FileLock {
 public:
  // Opens `path` (created with 0600 when missing; the file stays afterwards)
  // and waits until the lock is free. Errors are the file system's.
  static util::Result<FileLock> Acquire(const std::string& path);

#ifdef _WIN32
  using Descriptor = void*;  // a HANDLE
  static constexpr Descriptor kNoDescriptor = nullptr;
#else
  using Descriptor = int;
  static constexpr Descriptor kNoDescriptor = -1;
#endif

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = kNoDescriptor;
  }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(Descriptor fd) : fd_(fd) {}
  Descriptor fd_;
};

}  // namespace tollgard::platform
