// The database pool: SQLite connections to one file (or one shared in-memory database), WAL
// journal, 10 s busy timeout, foreign keys on. A borrower holds its connection alone until the
// lease ends; a write transaction keeps every statement on one connection and rolls back
// unless committed.
//
// The rules of the write path, said here once; the other storage files cite them by number
// ("rule 4 of pool.hpp").
//   1. Waits are entered in one order: the readers' gate (checkpoints.hpp), then the write turn
//      (commit_queue.hpp), then a connection (connection_pool.hpp). A writer takes the turn,
//      then its commit group's connection; the WAL's restart closes the gate holding nothing,
//      then takes the turn, then a connection. A reader takes a connection without the turn and
//      never asks for the turn while it holds one (a read inside a write has the turn first, as
//      a writer does). So no cycle of waits can form.
//   2. The pool's own mutexes are taken one at a time, never while another is held nor while
//      waiting for the turn or a connection.
//   3. One writer of the process holds the write turn at a time, the writers taking it in the
//      order they came; one that waits past the acquire timeout fails, and a write opened
//      inside a write of the same thread throws at once. Nothing slow (a call to another host,
//      a long computation, a wait for anything but the database) runs while it is held. What
//      needs the turn says "REQUIRES: holds the write turn" and asserts it.
//   4. One connection is kept for the holder of the turn: at most Options::max_connections are
//      lent outside the turn (to readers and the passive checkpoint), and only the holder takes
//      the one more, for its commit group or the WAL's restart. Readers can never hold the
//      connection the turn needs, so the holder waits only for connections that come back
//      without waiting for anything: a reader's, or that of an earlier group whose writers are
//      returning.
//   5. A thread that holds a reader's connection, or the write turn, passes the readers' gate:
//      its read cannot wait for a restart that waits for that reader or that turn.
//   6. The writers of the process share durable commits: each writer's work runs in a
//      SAVEPOINT of its own in the open commit group's transaction, and the group commits once
//      for all. No writer returns from its commit, nor from the rollback of its own work,
//      before that commit has synced, so nothing a caller does after its write, answering
//      included, happens before the write is durable. Others read only committed groups.
//   7. A writer whose work fails is rolled back to its savepoint alone. A failed COMMIT, or a
//      member's statement after which SQLite rolled the whole transaction back (ON CONFLICT
//      ROLLBACK, a full disk, an I/O error), fails every writer of the group with that error,
//      and the group's connection is closed, never lent again: after a failed sync what it
//      holds for written is unknown. The schema keeps the migrations' rule that makes this
//      sound (migrations.hpp).
//   8. Work brought to run_write may run on the holder's thread, in its group: it must not
//      depend on the thread it runs on.
//   9. A statement handle ends before its transaction does. A new group opens on the
//      connection the last one committed on only while no writer of an earlier group still
//      holds a statement there (one could read what the new group has not committed) and the
//      connection has not been open past Options::max_lifetime.
//  10. Past twice the WAL's bound, writers are held back for the WAL's restart to begin and
//      then to be in line for the turn, neither of which waits for a writer (checkpoints.hpp
//      says how), so that the bound holds however late the checkpoint thread runs.
//
// A commit group: the first writer to hold the turn opens it (BEGIN IMMEDIATE on the group's
// connection). A writer that ends hands the group to the next one waiting, or runs the work
// those waiting brought, or, when none waits or the group is full (Options::group_members,
// group_work), commits it. While a group commits, arriving writers queue and form the next
// group. The next group opens on the connection the last one committed on, whose page cache
// still holds what it wrote (rule 9); the connection goes back to the pool when the last group
// on it has ended.
//
// "sqlite::memory:" opens one in-memory database (SQLite's memdb VFS under a name unique to
// the pool) that all connections of the pool share with ordinary file locking, so the busy
// timeout covers their lock waits; memory connections are never closed while the pool
// lives, since the database ends with its last connection. It has no WAL: readers and the
// writer take turns there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Database.h>

#include "core/api_error.hpp"  // what the pool throws
#include "storage/lease.hpp"
#include "storage/pool_options.hpp"

namespace kestrune::storage {

class PoolImpl;
struct CommitGroup;

// A transaction on one connection, in one of three roles set when it opens:
//   - read: BEGIN DEFERRED on a borrowed connection, one snapshot; rolled back when destroyed
//     uncommitted.
//   - member: a writer's work in a commit group (above), in a savepoint of its own. It holds
//     the write turn from its start to its end, which waits for the group's commit (rule 6).
//   - carried: the work another writer brought to run_write, run by the holder of the turn in
//     its group (rule 8): its end is release_member(), and the group's commit is the holder's
//     side's.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  SQLite::Database& db() noexcept { return lease_.db(); }
  // As Lease::statement; the handle ends before the transaction does (rule 9).
  CachedStatement statement(std::string_view sql) { return lease_.statement(sql); }
  void exec(std::string_view sql) { lease_.exec(sql); }
  // Returns once the work is durable (rule 6). Throws ApiError::storage when it cannot commit
  // (then nothing of it remains). The work of Pool::run_write does not commit:
  // std::logic_error.
  void commit();

 private:
  friend class Pool;
  friend class PoolImpl;
  enum class Role { read, member, carried };
  // How far it has come: its transaction or savepoint open; a member's savepoint ended, its
  // group not yet left; nothing left to do.
  enum class Stage { open, ended, done };
  // Opens the transaction of `role` on `lease`, a member or carried one in `group`. Throws
  // ApiError::storage when it does not open (a member has left its group then).
  Tx(Role role, Lease lease, std::shared_ptr<CommitGroup> group = nullptr);
  // Ends the transaction and commits it, whatever its role: a read's COMMIT, or a member's
  // release and then its group's commit (rule 6). What commit() does, also for the work of
  // run_write.
  void end_and_commit();
  // Keeps the member's work in the group and ends its savepoint; throws ApiError::storage
  // when SQLite has rolled the whole transaction back or the release fails (then the member
  // is still open). REQUIRES: holds the write turn.
  void release_member();
  // Rolls the member's work back to its savepoint. REQUIRES: holds the write turn.
  void undo_member() noexcept;
  // The member leaves its group (leave_group of pool.cpp); answers the group's failure, if
  // any. REQUIRES: holds the write turn, which it gives on.
  std::optional<std::string> leave_group() noexcept;
  Role role_;
  Stage stage_ = Stage::open;
  Lease lease_;
  std::shared_ptr<CommitGroup> group_;  // a member's or carried one's: the group's connection stays lent while set
  bool run_by_pool_ = false;            // the work of run_write, which the pool ends
};

class Pool {
 public:
  using Options = PoolOptions;

  // Opens the database named by a URL (database_url.hpp). Creates the file's directory when
  // missing and opens one connection at once. Throws ApiError::storage on failure.
  static Pool open(const std::string& url);
  static Pool open(const std::string& url, const Options& options);

  // Waits up to the acquire timeout for a free connection; throws ApiError::storage
  // ("pool timed out while waiting for an open connection") after that.
  Lease acquire() const;
  // A write transaction, in a commit group that holds the write lock from its start. Throws
  // ApiError::storage when its turn has not come within the acquire timeout, and
  // std::logic_error at once when the thread's own write is still open (rule 3).
  //
  // Nothing slow runs between write() and commit() (rule 3). A holder of the turn that keeps
  // it longer than Options::slow_acquire_warning is logged at warn when it gives the turn on.
  Tx write() const;
  // Runs `work(tx)` as one write transaction, as write() and then commit() would, and returns
  // what it returned once that is durable; `work` does not commit. A throw out of `work`
  // undoes its writes alone and reaches the caller, after the group's commit as with write().
  // Unlike write(), the holder of the turn may run `work` on its own thread, in its group,
  // rather than wake this thread for it, so that a group of short writes costs no hand-over
  // of the turn from thread to thread (rule 8).
  template <class Work>
  auto run_write(Work&& work) const {
    using Result = std::invoke_result_t<Work&, Tx&>;
    if constexpr (std::is_void_v<Result>) {
      run_write_erased([&](Tx& tx) { work(tx); });
    } else {
      std::optional<Result> result;
      run_write_erased([&](Tx& tx) { result.emplace(work(tx)); });
      return std::move(*result);
    }
  }
  // A read transaction (BEGIN DEFERRED): one consistent snapshot for several statements.
  Tx read() const;
  // How many writers of this process wait for their turn now; lets a test stage a race
  // without guessing how long the other threads take to get there.
  std::size_t writers_waiting() const;
  // How many borrowers wait in line for a connection now (readers, and the holder of the turn
  // for its group's); lets a test know that a borrower waits.
  std::size_t borrowers_waiting() const;
  // How many commit groups have committed so far (a group of one writer included).
  std::size_t commits() const;

 private:
  explicit Pool(std::shared_ptr<PoolImpl> impl) : impl_(std::move(impl)) {}
  // A member of the open commit group (opened first when there is none); gives the turn back
  // when it cannot join. REQUIRES: holds the write turn.
  Tx member_tx() const;
  void run_write_erased(const std::function<void(Tx&)>& work) const;
  std::shared_ptr<PoolImpl> impl_;
};

}  // namespace kestrune::storage
