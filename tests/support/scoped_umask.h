#pragma once

#include <sys/stat.h>

#include <string>

namespace tollgard::testing {

// Sets the process's file mode creation mask for the life of the object, so
// that a test knows what a file created without an explicit mode would get.
// Child processes started meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of what exists at `path`, or -1 when nothing does.
inline int PermissionsOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace tollgard::testing
