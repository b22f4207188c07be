/*
 * Puts a layer between SQLite and its default VFS. vfs_open has the default VFS open the real file
 * and wraps it in a File, which SQLite then uses through kMethods. On a WAL file, file_write
 * collects adjoining writes in pending and flush hands them on; calls that depend on the file's
 * content or size flush first, so they see those bytes. Other connections cannot see pending,
 * which belongs to one open file. gathered_wal_vfs must run before a database is opened under its
 * name.
 */
#include "storage/wal_writes.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sqlite3.h>

#include "storage/write_limit.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kName = "kestrune-wal";

struct File {
  // First member, so its address is the File's own; of() relies on that.
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, allocated apart: its size is the default's
  bool gather;         // a WAL file
  // Empty when nothing waits; never longer than kMaxWriteBytes.
  std::vector<char> pending;
  sqlite3_int64 pending_at = 0;  // the offset of pending's first byte
};

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods& real(File* f) { return *f->real->pMethods; }
// Looked up at each call. This VFS is not registered as the default, so the lookup does not find
// it and calls do not loop back here.
sqlite3_vfs* default_vfs() { return sqlite3_vfs_find(nullptr); }

int flush(File* f) {
  if (f->pending.empty()) return SQLITE_OK;
  const int rc = real(f).xWrite(f->real, f->pending.data(), static_cast<int>(f->pending.size()), f->pending_at);
  // Emptied even after a failed write, so the bytes are not sent again by a later call. The
  // returned code is the only sign of the failure, and callers must pass it on.
  f->pending.clear();
  return rc;
}

int file_close(sqlite3_file* file) {
  File* f = of(file);
  // A failed flush does not stop the close: the real file and the buffer are released either way,
  // and the flush's error is answered before the close's. The File's own memory belongs to SQLite.
  const int flushed = flush(f);
  const int rc = real(f).xClose(f->real);
  sqlite3_free(f->real);
  f->~File();
  return flushed != SQLITE_OK ? flushed : rc;
}

int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  File* f = of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xRead(f->real, data, amount, offset);
}

int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = of(file);
  const auto n = static_cast<std::size_t>(amount);
  if (!f->gather || n > kMaxWriteBytes) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return real(f).xWrite(f->real, data, amount, offset);
  }
  // Example with 4,096-byte pages and 24-byte frame headers, starting at a frame: 29 frames take
  // 119,480 bytes and the next header makes 119,504. Its page would make 123,600, past 122,880, so
  // the buffer goes out and the page starts a new one.
  if (!f->pending.empty() && (offset != f->pending_at + static_cast<sqlite3_int64>(f->pending.size()) ||
                              f->pending.size() + n > kMaxWriteBytes)) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (f->pending.empty()) f->pending_at = offset;
  try {
    // Reserved in full once, since clear() keeps the capacity; files that gather nothing never
    // take this memory.
    if (f->pending.capacity() < kMaxWriteBytes) f->pending.reserve(kMaxWriteBytes);
    const char* bytes = static_cast<const char*>(data);
    f->pending.insert(f->pending.end(), bytes, bytes + n);
  } catch (const std::bad_alloc&) {
    // No exception may pass into SQLite's C code. Without a buffer the write goes straight on,
    // after whatever was gathered before it.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return real(f).xWrite(f->real, data, amount, offset);
  }
  return SQLITE_OK;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = of(file);
  // Bytes flushed after the cut could make the file longer again.
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xTruncate(f->real, size);
}

int file_sync(sqlite3_file* file, int flags) {
  File* f = of(file);
  // When the flush fails the sync is not tried, so SQLite does not take the commit as durable.
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xSync(f->real, flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  File* f = of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileSize(f->real, size);
}

// Locking and shared-memory calls do not touch the file's content, so they pass without a flush.
int file_lock(sqlite3_file* file, int level) { return real(of(file)).xLock(of(file)->real, level); }
int file_unlock(sqlite3_file* file, int level) { return real(of(file)).xUnlock(of(file)->real, level); }
int file_check_reserved(sqlite3_file* file, int* out) { return real(of(file)).xCheckReservedLock(of(file)->real, out); }
int file_control(sqlite3_file* file, int op, void* arg) {
  File* f = of(file);
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileControl(f->real, op, arg);
}
int file_sector_size(sqlite3_file* file) { return real(of(file)).xSectorSize(of(file)->real); }
int file_device(sqlite3_file* file) { return real(of(file)).xDeviceCharacteristics(of(file)->real); }
int file_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real(of(file)).xShmMap(of(file)->real, page, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real(of(file)).xShmLock(of(file)->real, offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real(of(file)).xShmBarrier(of(file)->real); }
int file_shm_unmap(sqlite3_file* file, int drop) { return real(of(file)).xShmUnmap(of(file)->real, drop); }
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = of(file);
  // A mapped page is read without file_read, so gathered bytes must be in the file first.
  if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFetch(f->real, offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real(of(file)).xUnfetch(of(file)->real, offset, page);
}

// Version 3 promises the shared-memory and fetch methods, which is why vfs_open refuses a real
// file of a lower version.
constexpr sqlite3_io_methods kMethods = {
    3,           file_close,   file_read,     file_write,          file_truncate,  file_sync,
    file_size,   file_lock,    file_unlock,   file_check_reserved, file_control,   file_sector_size,
    file_device, file_shm_map, file_shm_lock, file_shm_barrier,    file_shm_unmap, file_fetch,
    file_unfetch};

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* out, int flags, int* out_flags) {
  // SQLite closes a file whose pMethods is set even when its open failed; null tells it there is
  // nothing to close.
  out->pMethods = nullptr;
  sqlite3_vfs* real_vfs = default_vfs();
  auto* real_file = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!real_file) return SQLITE_NOMEM;
  // Zeroed so that pMethods reads as null if xOpen fails before setting it.
  std::memset(real_file, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  const int rc = real_vfs->xOpen(real_vfs, name, real_file, flags, out_flags);
  // Without every method this file passes on, it is no file of ours.
  if (rc != SQLITE_OK || !real_file->pMethods || real_file->pMethods->iVersion < 3) {
    if (real_file->pMethods) real_file->pMethods->xClose(real_file);
    sqlite3_free(real_file);
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  File* f = new (out) File{};
  f->real = real_file;
  f->gather = (flags & SQLITE_OPEN_WAL) != 0;
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// The default VFS is passed to its own methods in place of this one, since they may use fields of
// the object they are given.
int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  sqlite3_vfs* r = default_vfs();
  return r->xDelete(r, name, sync_dir);
}
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  sqlite3_vfs* r = default_vfs();
  return r->xAccess(r, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_vfs* r = default_vfs();
  return r->xFullPathname(r, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) {
  sqlite3_vfs* r = default_vfs();
  return r->xDlOpen(r, name);
}
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* r = default_vfs();
  r->xDlError(r, size, out);
}
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  sqlite3_vfs* r = default_vfs();
  return r->xDlSym(r, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) {
  sqlite3_vfs* r = default_vfs();
  r->xDlClose(r, handle);
}
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* r = default_vfs();
  return r->xRandomness(r, size, out);
}
int vfs_sleep(sqlite3_vfs*, int microseconds) {
  sqlite3_vfs* r = default_vfs();
  return r->xSleep(r, microseconds);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  sqlite3_vfs* r = default_vfs();
  return r->xCurrentTime(r, out);
}
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_vfs* r = default_vfs();
  return r->xGetLastError ? r->xGetLastError(r, size, out) : 0;
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  sqlite3_vfs* r = default_vfs();
  if (r->iVersion >= 2 && r->xCurrentTimeInt64) return r->xCurrentTimeInt64(r, out);
  // The fallback turns a Julian day into milliseconds: 2440587.5, the Unix epoch, becomes
  // 210866760000000.
  double day = 0;
  const int rc = r->xCurrentTime(r, &day);
  *out = static_cast<sqlite3_int64>(day * 86400000.0);
  return rc;
}

}  // namespace

const char* gathered_wal_vfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File));
    // Finding the default VFS initializes SQLite, so configure_sqlite_memory() must have been
    // called before this to take effect.
    vfs.mxPathname = default_vfs()->mxPathname;
    vfs.zName = kName;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace kestrune::storage
