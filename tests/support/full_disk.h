#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace tollgard::testing {

// Makes every write to a regular file fail as on a full disk, for the life of
// the object: the file size limit drops to 0 and SIGXFSZ is ignored, so write()
// fails with EFBIG. Creating, truncating, renaming and removing files still
// work. Keep the scope to the call under test: the process's own log files are
// affected too.
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none{0, old_limit_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_limit_{};
  sighandler_t old_handler_;
};

}  // namespace tollgard::testing
