#include "storage/checkpoints.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "storage/commit_queue.hpp"
#include "storage/connection_pool.hpp"
#include "storage/log.hpp"

namespace kestrune::storage {

namespace {

using Clock = std::chrono::steady_clock;

// A WAL frame is its page and a header of 24 bytes.
constexpr std::size_t kFrameHeader = 24;

}  // namespace

Checkpoints::Checkpoints(ConnectionPool& connections, CommitQueue& queue, const PoolOptions& options)
    : connections_(connections),
      queue_(queue),
      wal_bound_(options.wal_bound),
      busy_timeout_(options.busy_timeout),
      drain_wait_(options.restart_drain),
      hold_wait_(options.restart_hold),
      attempt_(options.restart_attempt),
      hooks_(options.restart_hooks) {}

Checkpoints::~Checkpoints() {
  {
    core::MutexLock lock(checkpoint_mutex_);
    stopping_ = true;
  }
  checkpoint_wanted_cv_.notify_all();
  restart_moved_cv_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
}

void Checkpoints::watch(SQLite::Database& db) {
  // A restart leaves the file as long as the WAL ever was; the writer that starts it over
  // cuts it back to the bound, so one long stretch does not keep the file long.
  db.exec("PRAGMA journal_size_limit = " + std::to_string(wal_bound_));
  sqlite3_wal_hook(db.getHandle(), &Checkpoints::wal_committed, this);
  page_bytes_.store(static_cast<std::size_t>(db.execAndGet("PRAGMA page_size").getInt64()), std::memory_order_relaxed);
}

int Checkpoints::wal_committed(void* self, sqlite3*, const char*, int pages) {
  static_cast<Checkpoints*>(self)->wal_pages_.store(pages, std::memory_order_relaxed);
  return SQLITE_OK;
}

void Checkpoints::after_commit_may_wait() noexcept {
  queue_.expect_held();
  const int pages = wal_pages_.load(std::memory_order_relaxed);
  const int bound = bound_pages();
  core::MutexLock lock(checkpoint_mutex_);
  if (fall_due(pages, bound)) {
    if (!checkpointer_.joinable()) {
      try {
        checkpointer_ = std::thread([this] { run(); });
      } catch (const std::exception& e) {
        storage_log()->warn("checkpoint thread did not start: {}", e.what());
        checkpoint_wanted_ = restart_wanted_ = false;
      }
    }
    checkpoint_wanted_cv_.notify_one();
  }
  while (holds_writers(pages, bound)) lock.wait(restart_moved_cv_);
}

bool Checkpoints::holds_writers(int pages, int bound) const noexcept {
  if (pages < 2 * bound || stopping_) return false;
  // Not begun yet: the thread is copying or waking, which waits for no writer.
  if (restart_wanted_ && !restarting_ && !passive_waits_) return true;
  // Begun: they go on while it waits for the readers, up to the length at which it gives that
  // wait up, and from there until it is in line for the turn, however late its thread runs.
  return restarting_ && !restart_in_line_ && pages >= drain_end_;
}

bool Checkpoints::fall_due(int pages, int bound) noexcept {
  if (pages < last_pages_) schedule_from_start();  // the WAL started over
  last_pages_ = pages;
  if (pages >= bound && pages >= next_restart_) {
    next_restart_ = pages + std::min(kCheckpointPages, std::max(1, bound / 4));
    next_checkpoint_ = pages + kCheckpointPages;
    restart_wanted_ = true;
  } else if (pages >= next_checkpoint_) {
    next_checkpoint_ = pages + kCheckpointPages;
    checkpoint_wanted_ = true;
  } else {
    return false;
  }
  return true;
}

void Checkpoints::run() noexcept {
  for (;;) {
    bool restart = false;
    int pages = 0;
    {
      core::MutexLock lock(checkpoint_mutex_);
      while (!stopping_ && !checkpoint_wanted_ && !restart_wanted_) lock.wait(checkpoint_wanted_cv_);
      if (stopping_) return;
      restart = restart_wanted_;
      restarting_ = restart;
      restart_in_line_ = false;
      passive_waits_ = !restart;
      checkpoint_wanted_ = restart_wanted_ = false;
      pages = wal_pages_.load(std::memory_order_relaxed);
      drain_end_ = drain_end(pages);
    }
    if (restart) {
      restart_moved_cv_.notify_all();
      restart_wal(pages);
      {
        core::MutexLock lock(checkpoint_mutex_);
        restarting_ = false;
      }
      restart_moved_cv_.notify_all();
    } else {
      passive();
    }
  }
}

void Checkpoints::passive() noexcept {
  Connection* conn = nullptr;
  try {
    conn = connections_.acquire(ConnectionPool::Use::checkpoint);
  } catch (const std::exception& e) {
    storage_log()->warn("checkpoint skipped: {}", e.what());
  }
  {
    core::MutexLock lock(checkpoint_mutex_);
    passive_waits_ = false;  // from here it waits for nothing
  }
  if (!conn) return;
  checkpoint(conn->db->getHandle(), SQLITE_CHECKPOINT_PASSIVE);
  connections_.release(conn, ConnectionPool::Use::checkpoint);
}

void Checkpoints::restart_wal(int pages) noexcept {
  const int past = std::clamp(std::max(1, pages) / bound_pages(), 1, 8);
  // First the readers, while the writers go on: new ones are held back and those out finish.
  // Then the restart, with the writers held back in turn, has no older snapshot to wait for.
  // Writers fast enough to write a quarter of the bound meanwhile would outgrow the wait.
  const int grown = drain_end(pages);
  const bool drained = connections_.close_gate(Clock::now() + drain_wait_ * std::min(past, 2),
                                               [&] { return wal_pages_.load(std::memory_order_relaxed) >= grown; });
  // A reader that stays (a long report or export), or writers that write fast, keep
  // the gate from draining: the readers go on, and the restart waits for them with the writers
  // held back, the longer the further past the bound, so that readers which outstay every
  // short wait do not let the WAL grow without end.
  if (!drained) connections_.open_gate();
  if (hooks_.before_turn) hooks_.before_turn();
  // The turn before the connection (rule 1 of pool.hpp).
  try {
    queue_.enter(CommitQueue::Turn::checkpoint, nullptr, [this] {
      {
        core::MutexLock lock(checkpoint_mutex_);
        restart_in_line_ = true;
      }
      restart_moved_cv_.notify_all();
    });
  } catch (const std::exception& e) {
    storage_log()->warn("WAL restart skipped: {}", e.what());
    if (drained) connections_.open_gate();
    return;
  }
  Connection* conn = nullptr;
  try {
    conn = connections_.acquire(ConnectionPool::Use::restart);
  } catch (const std::exception& e) {
    storage_log()->warn("WAL restart skipped: {}", e.what());
  }
  if (conn) {
    const auto deadline = Clock::now() + hold_wait_ * (drained ? 1 : past);
    // The next writer starts the WAL over. What commits asked for while this one waited
    // counted the old length: past the bound it would ask for another restart at once, whose
    // drain would then wait for the new WAL to grow past the old one's length.
    if (restart_until(conn->db->getHandle(), deadline)) started_over();
    connections_.release(conn, ConnectionPool::Use::restart);
  }
  queue_.leave();
  if (drained) connections_.open_gate();
}

bool Checkpoints::restart_until(sqlite3* handle, Clock::time_point deadline) noexcept {
  struct Attempt {
    Clock::time_point ends;
    const std::function<void()>& waits;
  } attempt{{}, hooks_.attempt_waits};
  sqlite3_busy_handler(
      handle,
      [](void* arg, int) {
        const auto& attempt = *static_cast<Attempt*>(arg);
        if (Clock::now() >= attempt.ends) return 0;
        if (attempt.waits) attempt.waits();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        return 1;
      },
      &attempt);
  // SQLite waits for a reader's slot whose mark it read when the checkpoint began, even once
  // that slot has moved on to the newest snapshot: readers that overlap on it never leave it
  // free, and one long attempt would wait out the whole deadline. Short attempts read the
  // marks again.
  int rc = SQLITE_BUSY;
  while (rc == SQLITE_BUSY && Clock::now() < deadline) {
    attempt.ends = std::min(deadline, Clock::now() + attempt_);
    rc = checkpoint(handle, SQLITE_CHECKPOINT_RESTART);
  }
  sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout_.count()));
  return rc == SQLITE_OK;
}

void Checkpoints::started_over() noexcept {
  queue_.expect_held();
  core::MutexLock lock(checkpoint_mutex_);
  wal_pages_.store(0, std::memory_order_relaxed);
  last_pages_ = 0;
  schedule_from_start();
  checkpoint_wanted_ = restart_wanted_ = false;
}

void Checkpoints::schedule_from_start() noexcept {
  next_checkpoint_ = kCheckpointPages;
  next_restart_ = 0;
}

int Checkpoints::drain_end(int pages) const noexcept { return pages + std::max(1, bound_pages() / 4); }

int Checkpoints::bound_pages() const noexcept {
  return static_cast<int>(
      std::max<std::size_t>(1, wal_bound_ / (page_bytes_.load(std::memory_order_relaxed) + kFrameHeader)));
}

int Checkpoints::checkpoint(sqlite3* handle, int mode) noexcept {
  core::MutexLock running(checkpoint_run_mutex_);
  const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, mode, nullptr, nullptr);
  // Busy: another process is checkpointing, or a reader outstayed the restart's wait;
  // locked: a statement still steps on the connection. The next one due tries again.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
    storage_log()->warn("checkpoint failed: {}", sqlite3_errmsg(handle));
  }
  return rc;
}

}  // namespace kestrune::storage
