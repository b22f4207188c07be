// The database pool: SQLite connections to one file (or one shared in-memory database), at
// most five lent to readers at a time and one more kept for the writers, WAL journal, 10 s busy
// timeout, foreign keys on. A borrower holds its connection exclusively until the lease ends;
// a write transaction keeps every statement on one connection and rolls back unless committed.
//
// The order in which the pool's waits are entered, so that no cycle of waits can form:
//   1. the readers' gate (a WAL restart closes it, holding nothing else, and waits for the
//      readers out to come back; checkpoints.hpp),
//   2. the write turn (commit_queue.hpp),
//   3. a connection (connection_pool.hpp).
// A writer takes the turn, then its commit group's connection; the WAL's restart closes the
// gate, then takes the turn, then a connection. A reader takes a connection without the turn
// and never asks for the turn while it holds one (a read inside a write takes the turn first,
// as a writer does). The holder of the turn has a connection no reader may take, so it waits
// only for connections that come back without waiting for anything: a reader's, or that of an
// earlier group whose writers are returning; and past twice the WAL's bound for the checkpoint
// thread to begin a restart, which waits for no writer then (checkpoints.hpp). The pool's own
// mutexes are taken one at a time, never while another is held or while waiting for the turn
// or a connection.
//
// Write transactions of the process share durable commits. The writers take turns in the
// order they came (commit_queue.hpp: one that waits longer than the acquire timeout fails, a
// write opened inside a write of the same thread throws at once); the first
// opens a commit group (BEGIN IMMEDIATE on a connection of the group) and each writer's work
// runs there in a SAVEPOINT of its own. A writer that ends hands the group to the next one
// waiting, or, when none waits or the group is full, commits it once for all. Until that
// commit has synced, no writer of the group returns from commit() (or from the destructor of
// one it rolled back), so nothing a caller does after its write, answering included, happens
// before the write is durable. A writer whose work fails is rolled back to its savepoint
// alone; a failed COMMIT fails every writer of the group with its error, and the group's
// connection is closed, never used again: after a failed sync what it holds for written is
// unknown. So does a member's statement after which SQLite rolled the whole transaction back
// (ON CONFLICT ROLLBACK, a full disk, an I/O error), with that statement's error; the groups
// rely on the schema having neither deferred foreign keys nor ON CONFLICT ROLLBACK (see
// migrations.hpp). Others read only committed groups. While a group commits, arriving writers queue and form the next
// group. The next group opens on the connection the last one committed on, whose page cache
// still holds what it wrote, unless a writer of an earlier group still holds a statement on it
// or it has been open past max_lifetime; the connection goes back to the pool when the last
// group on it has ended.
//
// "sqlite::memory:" opens one in-memory database (SQLite's memdb VFS under a name unique to
// the pool) that all connections of the pool share with ordinary file locking, so the busy
// timeout covers their lock waits; memory connections are never closed while the pool
// lives, since the database ends with its last connection. It has no WAL: readers and the
// writer take turns there.
//
// Each connection keeps the statements prepared through `statement()` for its lifetime, keyed
// by their SQL text, so a hot path prepares its SQL once per connection instead of per call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/api_error.hpp"

namespace kestrune::storage {

class PoolImpl;
class Connection;
struct CommitGroup;
struct CarriedWrite;

// A prepared statement lent for one use by its connection's cache. When the handle ends,
// also by an exception mid-use, the statement is reset and its bindings cleared, so the next
// use starts from a clean statement and no half-read result keeps a read snapshot open. A
// text already in use on the connection (a store re-entered while it steps) gets a fresh
// statement of its own, finalized at the end. Must not outlive the lease it came from; while
// one of a write is out, the next commit group does not open on its connection.
//
// It passes the members of SQLite::Statement the stores use straight through and converts
// to SQLite::Statement& for the row readers and binders.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  SQLite::Statement& operator*() noexcept { return *st_; }
  SQLite::Statement* operator->() noexcept { return st_; }
  operator SQLite::Statement&() noexcept { return *st_; }

  template <class... A>
  void bind(A&&... args) {
    st_->bind(std::forward<A>(args)...);
  }
  int exec() { return st_->exec(); }
  bool executeStep() { return st_->executeStep(); }
  template <class Key>
  SQLite::Column getColumn(Key key) const {
    return st_->getColumn(key);
  }
  // To run the statement again within one use; the bindings stay.
  void reset() { st_->reset(); }
  void clearBindings() { st_->clearBindings(); }

 private:
  friend class Lease;
  CachedStatement(SQLite::Statement* st, bool* in_use, std::unique_ptr<SQLite::Statement> own,
                  std::atomic<int>* out) noexcept
      : st_(st), in_use_(in_use), own_(std::move(own)), out_(out) {}
  SQLite::Statement* st_;
  bool* in_use_;                            // the cache entry's flag; null for a fresh statement
  std::unique_ptr<SQLite::Statement> own_;  // the fresh statement, when the cached one was busy
  std::atomic<int>* out_;                   // the connection's count of handles out
};

// A borrowed connection; given back when destroyed.
class Lease {
 public:
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  SQLite::Database& db() noexcept { return *db_; }
  // The connection's prepared statement of `sql`, prepared on first use. `sql` is one
  // statement; texts built at run time are cached too, up to a bound past which they are
  // prepared per use. Throws SQLite::Exception when it does not prepare.
  CachedStatement statement(std::string_view sql);
  // Runs `sql`, one statement without parameters or rows, through the cache. Throws
  // SQLite::Exception when it fails; try_exec ignores the failure.
  void exec(std::string_view sql);
  void try_exec(std::string_view sql) noexcept;

 private:
  friend class Pool;
  friend class Tx;
  friend class PoolImpl;
  // `owner`: the connection goes back to the pool when the lease ends (a commit group's
  // writers only use the group's connection).
  Lease(std::shared_ptr<PoolImpl> pool, Connection* conn, bool owner = true);
  std::shared_ptr<PoolImpl> pool_;
  Connection* conn_;
  SQLite::Database* db_;
  bool owner_;
};

// A transaction on one borrowed connection. Rolled back when destroyed uncommitted. A write
// transaction is a member of a commit group (above): it holds the writer turn from its start
// to its end, and its end waits for the group's commit.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  SQLite::Database& db() noexcept { return lease_.db(); }
  // As Lease::statement; the handle must end before the transaction does.
  CachedStatement statement(std::string_view sql) { return lease_.statement(sql); }
  void exec(std::string_view sql) { lease_.exec(sql); }
  // Returns once the work is durable. Throws ApiError::storage when it cannot commit (then
  // nothing of it remains). The work of Pool::run_write does not commit: std::logic_error.
  void commit();

 private:
  friend class Pool;
  friend class PoolImpl;
  struct Carried {};
  Tx(Lease lease, bool immediate);
  Tx(std::shared_ptr<PoolImpl> pool, std::shared_ptr<CommitGroup> group);
  // The work another writer brought, run by the holder of the turn in its group: its end is
  // release_member(), and the group's commit is the holder's side's.
  Tx(std::shared_ptr<PoolImpl> pool, std::shared_ptr<CommitGroup> group, Carried);
  void end_member();
  // Keeps the member's work in the group and ends its savepoint; throws ApiError::storage
  // when SQLite has rolled the whole transaction back or the release fails (then the member
  // is still open).
  void release_member();
  void undo_member() noexcept;
  std::optional<std::string> leave_group() noexcept;
  Lease lease_;
  bool open_ = true;
  std::shared_ptr<CommitGroup> group_;  // the commit group's connection stays lent while set
  bool joined_ = false;                 // a member of group_ that has not left it yet
  bool carried_ = false;                // run for another writer (above)
  bool run_by_pool_ = false;            // the work of run_write, which the pool ends
};

class Pool {
 public:
  struct Options {
    // Connections lent at a time to readers (and the passive checkpoint); the holder of the
    // write turn may open one more.
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{30000};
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
  };

  // Opens the database named by a URL: "sqlite::memory:", "sqlite:path", "sqlite://path",
  // an optional "?query" dropped. Creates the file's directory when missing and opens one
  // connection at once. Throws ApiError::storage on failure.
  static Pool open(const std::string& url);
  static Pool open(const std::string& url, const Options& options);

  // Waits up to the acquire timeout for a free connection; throws ApiError::storage
  // ("pool timed out while waiting for an open connection") after that.
  Lease acquire() const;
  // A write transaction, in a commit group that holds the write lock from its start. Throws
  // ApiError::storage when its turn has not come within the acquire timeout, and
  // std::logic_error at once when the thread's own write is still open.
  Tx write() const;
  // Runs `work(tx)` as one write transaction, as write() and then commit() would, and returns
  // what it returned once that is durable; `work` does not commit. A throw out of `work`
  // undoes its writes alone and reaches the caller, after the group's commit as with write().
  // Unlike write(), the holder of the turn may run `work` on its own thread, in its group,
  // rather than wake this thread for it, so that a group of short writes costs no hand-over
  // of the turn from thread to thread: `work` must not depend on the thread it runs on.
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
  // How many commit groups have committed so far (a group of one writer included).
  std::size_t commits() const;

 private:
  explicit Pool(std::shared_ptr<PoolImpl> impl) : impl_(std::move(impl)) {}
  // A member of the open commit group (opened first when there is none), for the holder of
  // the turn; gives the turn back when it cannot join.
  Tx member_tx() const;
  void run_write_erased(const std::function<void(Tx&)>& work) const;
  std::shared_ptr<PoolImpl> impl_;
};

// How a database URL is opened. Syntax: "sqlite:" or "sqlite://", then the path (or
// ":memory:"), then an optional "?query". The one query parameter known is `mode`: "rwc" or
// "rw" (read-write; the file is created when missing either way) or "ro" (read-only).
struct DatabaseTarget {
  bool memory = false;
  std::string path;  // empty for memory
  bool read_only = false;
};
// Throws ApiError::storage for another scheme, an empty path, or an unknown query parameter
// or value.
DatabaseTarget parse_database_url(const std::string& url);

// The file path of a database URL ("sqlite:" followed by at least one character, the
// "//" of "sqlite://" and any "?query" removed); empty when the URL names no file or is
// "sqlite::memory:". The key file and data directory are placed beside it.
std::string database_file_path(const std::string& url);

// The one conversion of a SQLite failure into ApiError::storage with the error's text.
core::ApiError storage_error(const std::exception& e);

}  // namespace kestrune::storage
