// The pool's connections to one file (or to one shared in-memory database), the readers'
// share and the one kept for the holder of the write turn as rule 4 of pool.hpp says. A
// borrower waits up to the acquire timeout for one and holds it alone until it gives it back.
// Waiting borrowers are served in arrival order among those who may take what comes back: a
// connection that comes back (or a slot that frees) goes to the first waiter allowed it, and a
// newcomer never overtakes someone already waiting for it. A reader waits behind everyone
// waiting; the holder of the turn passes readers who wait for the readers' share to free.
//
// - A connection is lent without an open transaction: one left open is rolled back when it
//   comes back.
// - A file connection idle past Options::idle_timeout, or open past Options::max_lifetime, is
//   closed and replaced when next taken; one marked broken (a failed commit, rule 7 of
//   pool.hpp) is closed when it comes back.
// - A memory database's connections are never closed while the pool lives: the database ends
//   with its last connection.
// - A file connection runs in WAL mode with foreign keys on; the file set-up given at
//   construction (the checkpoints' watch, checkpoints.hpp) runs on each before it is lent.
// - Readers pass a gate that a WAL restart closes for a moment (checkpoints.hpp): while it is
//   closed a new reader waits, and the restart waits for the readers already out to come back.
//   A thread that holds a reader's connection already, or the write turn, goes through (rule 5
//   of pool.hpp); a reader waits at most until its acquire deadline and then goes on.
//
// Every field that changes is under the pool's mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/mutex.hpp"
#include "storage/database_url.hpp"
#include "storage/pool_options.hpp"

namespace kestrune::storage {

// One open connection with the statements prepared on it. The cache is declared after the
// database so that its statements are finalized before the connection closes (a connection
// with live statements does not close).
//
// A connection lent to one borrower is opened without SQLite's own lock, which would only add
// a lock and unlock to every call (three per column value read). A commit group's connection
// is not: once the group has committed, its writers return together and end the statements
// they still hold on it at the same time, so it is opened `shared`, with SQLite's lock.
class Connection {
 public:
  Connection(std::unique_ptr<SQLite::Database> db, bool shared)
      : db(std::move(db)), shared(shared), opened(std::chrono::steady_clock::now()) {}

  // A bound on the texts kept, against SQL built at run time from changing parts.
  static constexpr std::size_t kMaxCached = 256;

  struct Entry {
    std::unique_ptr<SQLite::Statement> st;
    sqlite3_stmt* handle = nullptr;  // SQLite's own, for the readers by position (lease.hpp)
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  std::unique_ptr<SQLite::Database> db;
  const bool shared;
  const std::chrono::steady_clock::time_point opened;
  // Statement handles lent (cached or fresh) and not yet ended. Each ends with a release
  // decrement once it is done with the connection, so that a holder of the write turn that
  // reads zero (acquire) knows that no earlier writer still holds one.
  std::atomic<int> handles_out{0};
  // Set when a commit on it failed (rule 7 of pool.hpp; after a failed sync the kernel may
  // have dropped the dirty pages): it is closed when it comes back.
  bool broken = false;
  // Nodes stay put when the table grows, so a handle may keep a pointer to its entry's flag.
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> statements;
};

class ConnectionPool {
 public:
  // Runs on each new file connection once it is in WAL mode.
  using FileSetup = std::function<void(SQLite::Database&)>;

  ConnectionPool(DatabaseTarget target, const PoolOptions& options, FileSetup file_setup);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Opens the first connection at once so that a bad file or path fails here.
  void open_first() KESTRUNE_EXCLUDES(mutex_);
  // What a connection is borrowed for: a reader passes the gate and counts as out until it
  // gives the connection back (one on a thread that holds the write turn goes through); a
  // commit group's connection is opened with SQLite's lock (one of the other kind that comes
  // its way is closed and a shared one opened in its slot); the checkpoints' connections do
  // neither. A group and the WAL's restart are the holder of the write turn's: they may take
  // the connection kept for it (rule 4 of pool.hpp). Readers and the checkpoints take either
  // kind.
  enum class Use { read, read_in_write_turn, group, checkpoint, restart };
  // Waits for a connection as Pool::acquire; it goes back with the use it was taken for.
  Connection* acquire(Use use = Use::read) KESTRUNE_EXCLUDES(mutex_);
  void release(Connection* db, Use use) noexcept KESTRUNE_EXCLUDES(mutex_);
  // How many borrowers wait in line for a connection now.
  std::size_t waiting() const KESTRUNE_EXCLUDES(mutex_);
  // Whether `db` has been open past Options::max_lifetime at `now` (never for a memory
  // database): it is closed when it comes back.
  bool expired(const Connection& db, std::chrono::steady_clock::time_point now) const noexcept;

  // Closes the readers' gate and waits until every reader that is out has come back, or until
  // `deadline` or `give_up()` (asked every 2 ms): true once none is out. The gate stays closed
  // either way until open_gate().
  bool close_gate(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& give_up)
      KESTRUNE_EXCLUDES(mutex_);
  void open_gate() noexcept KESTRUNE_EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;
  struct Conn {
    std::unique_ptr<Connection> link;
    Clock::time_point idle_since;
  };
  struct Waiter {
    std::condition_variable cv;
    bool turn = false;  // the holder of the write turn, not held to the readers' share
    bool granted = false;
    Connection* db = nullptr;  // null with granted: open a new connection
  };

  bool stale(const Conn& conn, Clock::time_point now) const;
  // Takes the most recently used idle connection that is still fresh and opened `shared` or
  // not as asked, or with `any_kind` of the other kind when none is; stale ones move into
  // `closing` and give up their slot. Called only while nobody waits who may take it.
  Connection* take_idle(bool shared, bool any_kind, std::vector<Conn>& closing) KESTRUNE_REQUIRES(mutex_);
  // A connection slot is gone (closed or never opened): the first waiter allowed it may open one.
  void free_slot() KESTRUNE_REQUIRES(mutex_);
  static bool is_reader(Use use) { return use == Use::read || use == Use::read_in_write_turn; }
  static bool in_turn(Use use) { return use == Use::group || use == Use::restart; }
  // Whether a borrower may take a connection now, as far as the readers' share goes.
  bool allowed(bool turn) const KESTRUNE_REQUIRES(mutex_) {
    return turn || lent_outside_turn_ < options_.max_connections;
  }
  // The first waiter allowed a connection, if any, taken out of the line and counted as lent;
  // the caller grants it one.
  Waiter* next_waiter() KESTRUNE_REQUIRES(mutex_);
  // A reader has given its connection back, or got none.
  void reader_back() KESTRUNE_REQUIRES(mutex_);
  Conn connect(bool shared);
  // Lends an idle connection, opens one, or waits in line for one up to `deadline`; a reader
  // passes the gate first and counts as out from then on.
  Connection* lend(Use use, Clock::time_point deadline) KESTRUNE_EXCLUDES(mutex_);

  const DatabaseTarget target_;
  const PoolOptions options_;
  const FileSetup file_setup_;
  std::string memory_name_;

  mutable core::Mutex mutex_;
  std::size_t open_ KESTRUNE_GUARDED_BY(mutex_) = 0;  // connections that exist or are being opened
  // Connections lent (or being opened) for a use outside the write turn: at most max_connections.
  std::size_t lent_outside_turn_ KESTRUNE_GUARDED_BY(mutex_) = 0;
  std::vector<Conn> idle_ KESTRUNE_GUARDED_BY(mutex_);
  std::unordered_map<Connection*, Conn> lent_ KESTRUNE_GUARDED_BY(mutex_);
  std::list<Waiter*> waiters_ KESTRUNE_GUARDED_BY(mutex_);
  bool gate_closed_ KESTRUNE_GUARDED_BY(mutex_) = false;
  std::size_t readers_out_ KESTRUNE_GUARDED_BY(mutex_) = 0;  // readers past the gate, connection or not yet
  std::condition_variable gate_opened_;
  std::condition_variable readers_back_;
};

}  // namespace kestrune::storage
