// The pool's WAL checkpoints. SQLite's automatic one runs inside the COMMIT that takes the WAL
// past 1,000 pages, so that commit group, and every writer queued behind it, would wait for the
// copy into the database file and its syncs. The pool's file connections have it off (watch());
// every 1,000 pages written, a thread of the pool checkpoints instead (PASSIVE: beside the
// writers and readers, never waiting for them).
//
// - A passive checkpoint copies only what no reader still needs, and the WAL starts over from
//   its beginning only when no reader reads from it: under a steady stream of reads and writes
//   that never happens, and the WAL grows without end. So once it passes the pool's bound
//   (Options::wal_bound) the thread starts it over (RESTART), which needs a moment without
//   readers on older snapshots: it closes the readers' gate (connection_pool.hpp), holding no
//   connection, so that new readers wait while those out finish (up to Options::restart_drain,
//   500 ms by default, twice that from twice the bound) and the writers go on; then it takes
//   the commit queue's turn in line with the writers, and a connection after it (rule 1 of
//   pool.hpp), and the restart has nothing left to wait for. The gate opens again at once
//   after it. A passive checkpoint takes a connection of the readers' share and no turn.
// - A reader that stays longer than that (a long report or export) keeps the gate
//   from draining, or the WAL grows by a quarter of the bound meanwhile: the gate opens, and
//   the restart waits for the readers with the writers held back instead, Options::restart_hold
//   (100 ms by default) for each bound's length the WAL has reached, up to eight, in attempts of
//   Options::restart_attempt (10 ms) that each look at the readers anew; it is tried again a
//   quarter of the bound later (at most 1,000 pages).
// - A restart due begins once the passive checkpoint running has ended (or the thread has
//   woken), and writers that outrun this machine's checkpoint thread would grow the WAL without
//   bound meanwhile. So rule 10 of pool.hpp: past twice the bound, the writer that has
//   committed keeps the turn until the restart has begun, and once the WAL has grown by the
//   quarter of the bound that its wait for the readers allows, until it is in line for the
//   turn. A passive checkpoint that has its connection waits for nothing, and one still
//   waiting for it is not waited for.
// - journal_size_limit is the bound: a restart cuts the file back to it, so one long stretch
//   does not keep the file long.
// - One checkpoint of the pool runs at a time; one that fails is logged and the next one due
//   tries again. The thread starts with the first checkpoint due and stops with the pool.
//
// Every field that changes is atomic or under its annotated mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "core/mutex.hpp"
#include "storage/pool_options.hpp"

namespace kestrune::storage {

class CommitQueue;
class ConnectionPool;

class Checkpoints {
 public:
  // `connections` and `queue` must outlive this; the destructor stops the thread.
  Checkpoints(ConnectionPool& connections, CommitQueue& queue, const PoolOptions& options);
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // Sets a new file connection up: the WAL's size limit, and the hook through which SQLite
  // tells the WAL's length after each commit (which turns its automatic checkpoint off).
  void watch(SQLite::Database& db);
  // Called by the writer that has committed a group: when a checkpoint is due, wakes the
  // checkpoint thread for it, and past the bound for a restart. Past twice the bound it waits,
  // and with it the writer holding the turn, until the restart due has begun or is in line
  // for the turn (above). REQUIRES: holds the write turn.
  void after_commit_may_wait() noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_);

 private:
  // A passive checkpoint is due every this many pages written.
  static constexpr int kCheckpointPages = 1000;

  static int wal_committed(void* self, sqlite3*, const char*, int pages);
  // Moves the schedule on for a WAL of `pages` after a commit (from its start when the WAL
  // started over): true when a checkpoint or a restart has fallen due.
  bool fall_due(int pages, int bound) noexcept KESTRUNE_REQUIRES(checkpoint_mutex_);
  // Whether the writer that has committed a WAL of `pages` waits for the restart (above).
  bool holds_writers(int pages, int bound) const noexcept KESTRUNE_REQUIRES(checkpoint_mutex_);
  void run() noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_);
  // A passive checkpoint on a connection of the readers' share, without the writer turn.
  void passive() noexcept;
  // Waits for the readers on older snapshots (see above), then with the writer turn held, and
  // a connection taken after it, copies the WAL of `pages` into the database file and starts
  // it over.
  void restart_wal(int pages) noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_);
  // Tries the restart on `handle` until `deadline`; true once the WAL has started over.
  bool restart_until(sqlite3* handle, std::chrono::steady_clock::time_point deadline) noexcept;
  // The length at which a restart begun at `pages` gives up its wait for the readers.
  int drain_end(int pages) const noexcept;
  // The bound in WAL frames (at least one).
  int bound_pages() const noexcept;
  // Called once a restart has done its part: the WAL is empty for the next writer, and what
  // was due counted its old length. REQUIRES: holds the write turn.
  void started_over() noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_);
  // The WAL is empty again: checkpoints fall due from its start.
  void schedule_from_start() noexcept KESTRUNE_REQUIRES(checkpoint_mutex_);
  // SQLite's result (logged past busy and locked).
  int checkpoint(sqlite3* handle, int mode) noexcept KESTRUNE_EXCLUDES(checkpoint_run_mutex_);

  ConnectionPool& connections_;
  CommitQueue& queue_;
  const std::size_t wal_bound_;
  const std::chrono::milliseconds busy_timeout_;
  // How a restart waits for the readers (PoolOptions::restart_drain, restart_hold,
  // restart_attempt).
  const std::chrono::milliseconds drain_wait_;
  const std::chrono::milliseconds hold_wait_;
  const std::chrono::milliseconds attempt_;
  const PoolOptions::RestartHooks hooks_;

  std::atomic<int> wal_pages_{0};  // the WAL's length after the last commit on any connection
  std::atomic<std::size_t> page_bytes_{4096};
  core::Mutex checkpoint_mutex_;
  int last_pages_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = 0;
  int next_checkpoint_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = kCheckpointPages;  // due at this length
  int next_restart_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = 0;                    // past the bound, at this length
  bool checkpoint_wanted_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  bool restart_wanted_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  bool restarting_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;       // from its start to its end
  bool restart_in_line_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;  // for the turn, or holding it
  int drain_end_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = 0;             // the restart's, from its start
  bool passive_waits_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;    // for its connection
  bool stopping_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  std::condition_variable checkpoint_wanted_cv_;
  std::condition_variable restart_moved_cv_;                         // a restart has begun, is in line or has ended
  std::thread checkpointer_ KESTRUNE_GUARDED_BY(checkpoint_mutex_);  // started when the first checkpoint is due
  core::Mutex checkpoint_run_mutex_;
};

}  // namespace kestrune::storage
