// The gathering file layer: a file of its own around each file the platform's
// layer opens, holding a buffer when the file is a connection's log.
#include "store/gathered_log.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace tollgard::store {
namespace {

constexpr const char* kName = "tollgard-gathered-log";
// Larger commits reach the file in pieces of at most this size: SQLite's
// Unix layer writes less than 128 KiB in one call.
constexpr int kBufferBytes = 127 * 1024;
// A log frame's header; a commit frame's names the database size at bytes 4-7.
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* g_platform = nullptr;  // the layer underneath
sqlite3_vfs g_layer;

// Standard layout, so that the SQLite file it begins with converts to it.
struct File {
  sqlite3_file base;
  File* log;              // a database file: its connection's open log, if any
  File* db;               // a log: its connection's database file
  unsigned char* buffer;  // a log's gathered writes, from offset `at`; made at its first write
  int used;
  sqlite3_int64 at;
  bool commitFrame;  // the last write was a commit frame's header
};

constexpr std::size_t kFileBytes = (sizeof(File) + 7) / 8 * 8;

sqlite3_file* platform(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kFileBytes);
}
File* self(sqlite3_file* f) {
  return reinterpret_cast<File*>(f);
}

int flush(File* f) {
  if (f == nullptr || f->used == 0) return SQLITE_OK;
  sqlite3_file* p = platform(&f->base);
  const int rc = p->pMethods->xWrite(p, f->buffer, f->used, f->at);
  f->used = 0;
  return rc;
}

int gatheredWrite(File* f, const void* data, int n, sqlite3_int64 offset) {
  if (f->used > 0 && offset == f->at + f->used && f->used + n <= kBufferBytes) {
    std::memcpy(f->buffer + f->used, data, n);
    f->used += n;
  } else {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (n >= kBufferBytes) {
      f->commitFrame = false;  // written out at once, as a commit's last page would be
      sqlite3_file* p = platform(&f->base);
      return p->pMethods->xWrite(p, data, n, offset);
    }
    std::memcpy(f->buffer, data, n);
    f->used = n;
    f->at = offset;
  }
  // A commit is written out with its last frame, so that a failed write
  // fails the commit rather than a later call that cannot report it.
  if (f->commitFrame) {
    f->commitFrame = false;
    return flush(f);
  }
  if (n == kFrameHeaderBytes) {
    const auto* header = static_cast<const unsigned char*>(data);
    f->commitFrame = (header[4] | header[5] | header[6] | header[7]) != 0;
  }
  return SQLITE_OK;
}

// File methods: the log's writes gathered, anything that may look at the file
// after them flushed first, the rest passed on.
int xClose(sqlite3_file* f) {
  File* file = self(f);
  (void)flush(file);
  if (file->db != nullptr) file->db->log = nullptr;
  if (file->log != nullptr) file->log->db = nullptr;
  delete[] file->buffer;
  sqlite3_file* p = platform(f);
  return p->pMethods->xClose(p);
}
int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 offset) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xRead(p, out, n, offset);
}
int xWrite(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  File* file = self(f);
  if (file->db != nullptr && file->buffer == nullptr)
    file->buffer = new (std::nothrow) unsigned char[kBufferBytes];
  if (file->buffer != nullptr) return gatheredWrite(file, data, n, offset);
  sqlite3_file* p = platform(f);
  return p->pMethods->xWrite(p, data, n, offset);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xTruncate(p, size);
}
int xSync(sqlite3_file* f, int flags) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xSync(p, flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xFileSize(p, size);
}
int xLock(sqlite3_file* f, int level) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xLock(p, level);
}
int xUnlock(sqlite3_file* f, int level) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xUnlock(p, level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xCheckReservedLock(p, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xFileControl(p, op, arg);
}
int xSectorSize(sqlite3_file* f) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xSectorSize(p);
}
int xDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xDeviceCharacteristics(p);
}
// The log index in shared memory belongs to the database file. Before its
// locks change hands or a new end of the log is published, the connection's
// own log writes are in the file, so no other connection can miss them or
// write over frames still to come.
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xShmMap(p, page, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (const int rc = flush(self(f)->log); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xShmLock(p, offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  // Nothing is left to write here: commits are written with their last frame.
  (void)flush(self(f)->log);
  sqlite3_file* p = platform(f);
  p->pMethods->xShmBarrier(p);
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  (void)flush(self(f)->log);
  sqlite3_file* p = platform(f);
  return p->pMethods->xShmUnmap(p, deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
  if (const int rc = flush(self(f)); rc != SQLITE_OK) return rc;
  sqlite3_file* p = platform(f);
  return p->pMethods->xFetch(p, offset, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  sqlite3_file* p = platform(f);
  return p->pMethods->xUnfetch(p, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = self(f);
  std::memset(file, 0, kFileBytes);
  sqlite3_file* p = platform(f);
  const int rc = g_platform->xOpen(g_platform, name, p, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (p->pMethods != nullptr) p->pMethods->xClose(p);
    f->pMethods = nullptr;
    return rc;
  }
  // The methods used are those of version 3, which the platform's files have.
  if (p->pMethods->iVersion < 3) {
    p->pMethods->xClose(p);
    f->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  f->pMethods = &kMethods;
  if ((flags & SQLITE_OPEN_WAL) != 0 && name != nullptr) {
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db != nullptr && db->pMethods == &kMethods) {
      file->db = self(db);
      file->db->log = file;
    }
  }
  return SQLITE_OK;
}

// The layer's own calls go to the platform's layer.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  return g_platform->xDelete(g_platform, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_platform->xAccess(g_platform, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_platform->xFullPathname(g_platform, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
  return g_platform->xDlOpen(g_platform, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
  g_platform->xDlError(g_platform, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_platform->xDlSym(g_platform, handle, symbol);
}
void xDlClose(sqlite3_vfs*, void* handle) {
  g_platform->xDlClose(g_platform, handle);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
  return g_platform->xRandomness(g_platform, n, out);
}
int xSleep(sqlite3_vfs*, int micros) {
  return g_platform->xSleep(g_platform, micros);
}
int xCurrentTime(sqlite3_vfs*, double* out) {
  return g_platform->xCurrentTime(g_platform, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return g_platform->xGetLastError(g_platform, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_platform->xCurrentTimeInt64(g_platform, out);
}

}  // namespace

const char* GatheredLogVfs() {
  static const char* registered = []() -> const char* {
    g_platform = sqlite3_vfs_find(nullptr);
    if (g_platform == nullptr || g_platform->iVersion < 2) return nullptr;
    g_layer = sqlite3_vfs{
        .iVersion = 2,
        .szOsFile = static_cast<int>(kFileBytes) + g_platform->szOsFile,
        .mxPathname = g_platform->mxPathname,
        .pNext = nullptr,
        .zName = kName,
        .pAppData = nullptr,
        .xOpen = xOpen,
        .xDelete = xDelete,
        .xAccess = xAccess,
        .xFullPathname = xFullPathname,
        .xDlOpen = xDlOpen,
        .xDlError = xDlError,
        .xDlSym = xDlSym,
        .xDlClose = xDlClose,
        .xRandomness = xRandomness,
        .xSleep = xSleep,
        .xCurrentTime = xCurrentTime,
        .xGetLastError = xGetLastError,
        .xCurrentTimeInt64 = xCurrentTimeInt64,
        .xSetSystemCall = nullptr,
        .xGetSystemCall = nullptr,
        .xNextSystemCall = nullptr,
    };
    return sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK ? kName : nullptr;
  }();
  return registered;
}

}  // namespace tollgard::store
