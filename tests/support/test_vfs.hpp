// A SQLite VFS over the system's own that tests and benchmarks put in as the default while
// it lives, so that every database opened meanwhile goes through it:
//   - a delay before every sync, to stand for a disk whose syncs are slow, and a hook that
//     runs there (a test may hold a sync in it); syncs() counts the syncs done;
//   - a sync that fails once (fail_next_sync()), as a disk's I/O error would; and a count of
//     the main database files opened, one per connection;
//   - a power cut: it remembers what every write not yet synced overwrote, cut() makes every
//     later write, truncate, sync and delete fail as on a machine without power, and
//     power_on() (once every connection is closed) puts each file back as it stood at its
//     last sync, which is what a disk that loses its unsynced writes leaves.
// The shared-memory index (-shm) is not tracked: SQLite rebuilds it from the WAL when the
// first connection opens again, as after a real crash.
#pragma once

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::testing {

class TestVfs {
 public:
  TestVfs() : real_(sqlite3_vfs_find(nullptr)) {
    if (!real_ || real_->iVersion < 3) throw std::runtime_error("no default SQLite VFS of version 3");
    vfs_ = *real_;
    vfs_.zName = "kestrune-test";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &TestVfs::open;
    vfs_.xDelete = &TestVfs::remove;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~TestVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  TestVfs(const TestVfs&) = delete;
  TestVfs& operator=(const TestVfs&) = delete;

  void set_sync_delay(std::chrono::microseconds delay) { delay_us_ = delay.count(); }
  // Runs in the syncing thread before every sync. Set it before any database is opened.
  void set_before_sync(std::function<void()> hook) { before_sync_ = std::move(hook); }
  std::size_t syncs() const { return syncs_.load(); }
  // The next sync of any file fails with SQLITE_IOERR_FSYNC and syncs nothing.
  void fail_next_sync() { fail_next_sync_ = true; }
  std::size_t database_opens() const { return database_opens_.load(); }
  // The writes that reached WAL files through here.
  std::size_t wal_writes() const { return wal_writes_.load(); }

  // The power goes: from here on nothing written reaches the disk.
  void cut() {
    std::lock_guard lock(mutex_);
    cut_ = true;
  }
  // The power comes back: every file loses what was written to it since its last sync. Call
  // it with no connection open.
  void power_on() {
    std::lock_guard lock(mutex_);
    for (auto& [path, state] : files_) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (auto it = state.undo.rbegin(); it != state.undo.rend(); ++it) {
        if (::pwrite(fd, it->second.data(), it->second.size(), it->first) < 0) break;
      }
      if (::ftruncate(fd, state.synced_size) != 0) {
        // Left longer: SQLite reads a WAL only up to its last valid frame.
      }
      ::close(fd);
    }
    files_.clear();
    cut_ = false;
  }

 private:
  struct File {
    sqlite3_file base;
    TestVfs* vfs;
    std::string* path;  // null for files SQLite opens without a name
    sqlite3_file* real;
    bool wal;
  };
  struct State {
    sqlite3_int64 synced_size = 0;
    std::vector<std::pair<sqlite3_int64, std::string>> undo;  // offset, bytes that were there
  };

  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_int64 size_of(sqlite3_file* real) {
    sqlite3_int64 size = 0;
    return real->pMethods->xFileSize(real, &size) == SQLITE_OK ? size : 0;
  }
  // Keeps the `amount` bytes at `offset` (as far as the file reaches) for power_on().
  void remember(File* f, sqlite3_int64 offset, sqlite3_int64 amount) {
    const sqlite3_int64 size = size_of(f->real);
    if (amount <= 0 || offset >= size) return;
    std::string old(static_cast<std::size_t>(std::min(amount, size - offset)), '\0');
    f->real->pMethods->xRead(f->real, old.data(), static_cast<int>(old.size()), offset);
    files_[*f->path].undo.emplace_back(offset, std::move(old));
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* out_flags) {
    auto* self = static_cast<TestVfs*>(vfs->pAppData);
    File* f = file(out);
    f->base.pMethods = nullptr;
    f->vfs = self;
    f->path = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->wal = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = self->real_->xOpen(self->real_, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    if (flags & SQLITE_OPEN_MAIN_DB) ++self->database_opens_;
    if (name) {
      std::lock_guard lock(self->mutex_);
      auto [it, fresh] = self->files_.try_emplace(name);
      if (fresh) it->second.synced_size = size_of(f->real);
      f->path = new std::string(name);
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
  }
  static int remove(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    auto* self = static_cast<TestVfs*>(vfs->pAppData);
    std::lock_guard lock(self->mutex_);
    if (self->cut_) return SQLITE_IOERR_DELETE;
    self->files_.erase(name);
    return self->real_->xDelete(self->real_, name, sync_dir);
  }

  static int close(sqlite3_file* f) {
    const int rc = file(f)->real->pMethods->xClose(file(f)->real);
    delete file(f)->path;
    return rc;
  }
  static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return file(f)->real->pMethods->xRead(file(f)->real, data, amount, offset);
  }
  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    File* x = file(f);
    std::lock_guard lock(x->vfs->mutex_);
    if (x->vfs->cut_) return SQLITE_IOERR_WRITE;
    if (x->wal) ++x->vfs->wal_writes_;
    if (x->path) x->vfs->remember(x, offset, amount);
    return x->real->pMethods->xWrite(x->real, data, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    File* x = file(f);
    std::lock_guard lock(x->vfs->mutex_);
    if (x->vfs->cut_) return SQLITE_IOERR_TRUNCATE;
    if (x->path) x->vfs->remember(x, size, size_of(x->real) - size);
    return x->real->pMethods->xTruncate(x->real, size);
  }
  static int sync(sqlite3_file* f, int flags) {
    File* x = file(f);
    if (const auto us = x->vfs->delay_us_.load(); us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    if (x->vfs->before_sync_) x->vfs->before_sync_();
    std::lock_guard lock(x->vfs->mutex_);
    if (x->vfs->cut_ || x->vfs->fail_next_sync_.exchange(false)) return SQLITE_IOERR_FSYNC;
    const int rc = x->real->pMethods->xSync(x->real, flags);
    if (rc == SQLITE_OK && x->path) {
      auto& state = x->vfs->files_[*x->path];
      state.undo.clear();
      state.synced_size = size_of(x->real);
    }
    if (rc == SQLITE_OK) ++x->vfs->syncs_;
    return rc;
  }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return file(f)->real->pMethods->xFileSize(file(f)->real, size);
  }
  static int lock(sqlite3_file* f, int level) { return file(f)->real->pMethods->xLock(file(f)->real, level); }
  static int unlock(sqlite3_file* f, int level) { return file(f)->real->pMethods->xUnlock(file(f)->real, level); }
  static int check_reserved(sqlite3_file* f, int* out) {
    return file(f)->real->pMethods->xCheckReservedLock(file(f)->real, out);
  }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    return file(f)->real->pMethods->xFileControl(file(f)->real, op, arg);
  }
  static int sector_size(sqlite3_file* f) { return file(f)->real->pMethods->xSectorSize(file(f)->real); }
  static int device(sqlite3_file* f) { return file(f)->real->pMethods->xDeviceCharacteristics(file(f)->real); }
  static int shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return file(f)->real->pMethods->xShmMap(file(f)->real, page, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return file(f)->real->pMethods->xShmLock(file(f)->real, offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { file(f)->real->pMethods->xShmBarrier(file(f)->real); }
  static int shm_unmap(sqlite3_file* f, int drop) { return file(f)->real->pMethods->xShmUnmap(file(f)->real, drop); }
  static int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    // No memory-mapped pages: every write then passes through write() above.
    *out = nullptr;
    (void)f;
    (void)offset;
    (void)amount;
    return SQLITE_OK;
  }
  static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

  static constexpr sqlite3_io_methods kMethods = {
      3,         &close,       &read,           &write,        &truncate,    &sync,   &file_size,
      &lock,     &unlock,      &check_reserved, &file_control, &sector_size, &device, &shm_map,
      &shm_lock, &shm_barrier, &shm_unmap,      &fetch,        &unfetch};

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
  std::atomic<long long> delay_us_{0};
  std::function<void()> before_sync_;
  std::atomic<std::size_t> syncs_{0};
  std::atomic<bool> fail_next_sync_{false};
  std::atomic<std::size_t> database_opens_{0};
  std::atomic<std::size_t> wal_writes_{0};
  std::mutex mutex_;
  bool cut_ = false;
  std::map<std::string, State> files_;
};

}  // namespace kestrune::testing
