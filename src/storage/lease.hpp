// A connection borrowed from the pool (pool.hpp, connection_pool.hpp), and the prepared
// statements it lends. Each connection keeps the statements prepared through `statement()` for
// its lifetime, keyed by their SQL text, so a hot path prepares its SQL once per connection
// instead of per call.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace kestrune::storage {

class Connection;
class ConnectionPool;

// A prepared statement lent for one use by its connection's cache. When the handle ends,
// also by an exception mid-use, the statement is reset and its bindings cleared, so the next
// use starts from a clean statement and no half-read result keeps a read snapshot open. A
// text already in use on the connection (a store re-entered while it steps) gets a fresh
// statement of its own, finalized at the end. Must not outlive the lease it came from, nor
// its transaction (rule 9 of pool.hpp).
//
// It passes the members of SQLite::Statement the stores use straight through and converts
// to SQLite::Statement& for the row readers and binders. It also knows SQLite's own handle of
// the statement (null where it could not be told), which SQLiteCpp keeps to itself, for the
// readers of a row by position (row.hpp).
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
  const SQLite::Statement& statement() const noexcept { return *st_; }
  sqlite3_stmt* handle() const noexcept { return handle_; }

 private:
  friend class Lease;
  CachedStatement(SQLite::Statement* st, sqlite3_stmt* handle, bool* in_use, std::unique_ptr<SQLite::Statement> own,
                  std::atomic<int>* out) noexcept
      : st_(st), handle_(handle), in_use_(in_use), own_(std::move(own)), out_(out) {}
  SQLite::Statement* st_;
  sqlite3_stmt* handle_;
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
  friend class PoolImpl;
  // A reader's connection, given back to `pool` when the lease ends; without a pool, a commit
  // group's connection used by one of its writers (the group gives it back).
  Lease(std::shared_ptr<ConnectionPool> pool, Connection* conn);
  std::shared_ptr<ConnectionPool> pool_;  // keeps the whole pool alive
  Connection* conn_;
  SQLite::Database* db_;
};

}  // namespace kestrune::storage
