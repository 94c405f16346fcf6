// util/fs.h's folders, modes, renames and removals on POSIX; the reading and
// writing of files is util/fs.cpp's.
#include "util/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tollgard::util {

// Climbs to the parent until stat finds a folder or no parent is left to split off, then creates
// folders on the way back down. With only "a" present, "a/b/c" makes "a/b" first and "a/b/c"
// second. An empty name counts as done.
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
  // A slash at index 0 means the parent is the root, which needs no making.
  if (slash != std::string::npos && slash > 0) {
    TRY(MakeDirs(trimmed.substr(0, slash)));
  }
  // Another process may create the folder between the stat above and this call, so EEXIST is no
  // failure.
  if (::mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(ErrnoError("mkdir", dir, errno));
  }
  return {};
}

namespace {

// Takes group and other permissions off `path`, whose status is `st`.
Result<void> NarrowMode(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 077) == 0) return {};
  // The mask keeps the owner's bits and the set-id and sticky bits: 0644 becomes 0600.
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
  // RestrictToOwner repeats the stat and sorts its failure: a missing path is success, the rest
  // are errors.
  if (::stat(dir.c_str(), &st) != 0) return RestrictToOwner(dir);
  // A sticky folder such as /tmp is shared, and narrowing it would shut other users out.
  if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) return {};
  return NarrowMode(dir, st);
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
