// The settings of one database pool (pool.hpp), read by its connections (connection_pool.hpp),
// its write turn (commit_queue.hpp) and its checkpoints (checkpoints.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kestrune::storage {

struct PoolOptions {
  // Connections lent at a time outside the write turn (rule 4 of pool.hpp).
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{30000};
  // A borrower that waited longer than this for its connection, and a holder of the write
  // turn that held it longer, are logged.
  std::chrono::milliseconds slow_acquire_warning{2000};
  std::chrono::milliseconds busy_timeout{10000};
  // A file connection idle this long, or open this long, is closed and replaced when next
  // taken from the pool.
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  // A commit group takes no more writers once it has this many, or once this long has passed
  // since it opened, so that one group does not keep the writers' answers back for long.
  std::size_t group_members = 64;
  std::chrono::microseconds group_work{2000};
  // Past this length of the WAL file the pool starts it over with a checkpoint that waits
  // for the readers on older snapshots (see checkpoints.hpp).
  std::size_t wal_bound = std::size_t{16} << 20;
  // How a restart of the WAL waits for readers (checkpoints.hpp): it holds new readers back up
  // to restart_drain for those out to finish (twice that from twice the bound), then holds the
  // writers back restart_hold for each bound's length the WAL has reached (once, when the
  // readers drained), trying again every restart_attempt.
  std::chrono::milliseconds restart_drain{500};
  std::chrono::milliseconds restart_hold{100};
  std::chrono::milliseconds restart_attempt{10};

  // Seams for tests, empty otherwise. Each runs on the checkpoint thread, where a test holds a
  // WAL restart as a loaded machine may hold that thread.
  struct RestartHooks {
    // Once the restart has waited for the readers, before it asks for the write turn.
    std::function<void()> before_turn;
    // Each time one of its attempts waits for a reader or a lock (SQLite's busy handler).
    std::function<void()> attempt_waits;
  };
  RestartHooks restart_hooks;
};

}  // namespace kestrune::storage
