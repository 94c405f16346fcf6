#include "platform/file_lock.h"

#include <windows.h>

#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {

util::Result<FileLock> FileLock::Acquire(const std::string& path) {
  // Shared for reading and writing: the lock, not the sharing mode, excludes.
  HANDLE file = ::CreateFileW(util::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return util::fail(WindowsError("open", path, ::GetLastError()));
  // Locks belong to the handle, so a second handle in this same process waits
  // like another process would.
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(file);
    return util::fail(WindowsError("LockFileEx", path, err));
  }
  return FileLock(file);
}

FileLock::~FileLock() {
  if (fd_ != kNoDescriptor) ::CloseHandle(fd_);  // closing the handle releases the lock
}

}  // namespace tollgard::platform
