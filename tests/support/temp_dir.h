/*
 * Gives a test its own scratch directory, named from the process id, a counter and some bits of
 * the object's address, and joins file names onto it as strings.
 */
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace tollgard::testing {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tollgard-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xffff));
    // A leftover from an earlier process with the same id would otherwise lend its files to this
    // test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error_code, a file system failure is not thrown; an exception leaving a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tollgard::testing
