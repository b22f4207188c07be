#include "storage/connection_pool.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include <sqlite3.h>
#include <unistd.h>

#include "core/api_error.hpp"
#include "storage/log.hpp"
#include "storage/sql_errors.hpp"
#include "storage/wal_writes.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kTimeoutText = "pool timed out while waiting for an open connection";

// Readers' connections this thread holds: a thread with one goes through the gate (rule 5 of
// pool.hpp).
thread_local int reads_held = 0;

std::string memory_name() {
  static std::atomic<unsigned> counter{0};
  // memdb shares a database between connections only when its name begins with "/".
  return "/kestrune-memory-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

ConnectionPool::ConnectionPool(DatabaseTarget target, const PoolOptions& options, FileSetup file_setup)
    : target_(std::move(target)), options_(options), file_setup_(std::move(file_setup)) {
  if (target_.memory) memory_name_ = memory_name();
}

void ConnectionPool::open_first() {
  auto conn = connect(false);
  core::MutexLock lock(mutex_);
  ++open_;
  idle_.push_back(std::move(conn));
}

Connection* ConnectionPool::acquire(Use use) {
  const auto start = Clock::now();
  Connection* db = lend(use, start + options_.acquire_timeout);
  if (is_reader(use)) ++reads_held;
  const auto waited = Clock::now() - start;
  if (waited > options_.slow_acquire_warning) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    storage_log()->warn("slow acquire: waited {} ms for a database connection (threshold {} ms)",
                        duration_cast<milliseconds>(waited).count(), options_.slow_acquire_warning.count());
  }
  return db;
}

void ConnectionPool::reader_back() {
  if (--readers_out_ == 0 && gate_closed_) readers_back_.notify_all();
}

bool ConnectionPool::close_gate(Clock::time_point deadline, const std::function<bool()>& give_up) {
  core::MutexLock lock(mutex_);
  gate_closed_ = true;
  while (readers_out_ > 0 && Clock::now() < deadline && !give_up()) {
    lock.wait_until(readers_back_, std::min(deadline, Clock::now() + std::chrono::milliseconds(2)));
  }
  return readers_out_ == 0;
}

void ConnectionPool::open_gate() noexcept {
  {
    core::MutexLock lock(mutex_);
    gate_closed_ = false;
  }
  gate_opened_.notify_all();
}

Connection* ConnectionPool::lend(Use use, Clock::time_point deadline) {
  const bool shared = use == Use::group;
  const bool turn = in_turn(use);
  Connection* db = nullptr;
  bool create = false;
  std::vector<Conn> closing;
  {
    core::MutexLock lock(mutex_);
    if (is_reader(use)) {
      if (use == Use::read && reads_held <= 0) {
        while (gate_closed_ && lock.wait_until(gate_opened_, deadline)) {
        }
      }
      ++readers_out_;
    }
    // Whoever waits, waits for a connection or for the readers' share, which a reader needs
    // too; the holder of the turn needs only a connection (rule 4 of pool.hpp), and no other
    // of its kind waits ahead of it.
    if ((turn || waiters_.empty()) && allowed(turn)) {
      db = take_idle(shared, !shared, closing);
      if (!db && open_ < options_.max_connections + 1) {
        ++open_;
        create = true;
      } else if (!db && shared) {
        db = take_idle(false, true, closing);
      }
      if ((db || create) && !turn) ++lent_outside_turn_;
    }
    if (!db && !create) {
      Waiter me;
      me.turn = turn;
      auto pos = waiters_.insert(waiters_.end(), &me);
      while (!me.granted && lock.wait_until(me.cv, deadline)) {
      }
      if (!me.granted) {
        waiters_.erase(pos);
        if (is_reader(use)) reader_back();
        throw core::ApiError::storage(kTimeoutText);
      }
      db = me.db;
      create = me.db == nullptr;
    }
    if (db && shared && !db->shared) {
      auto it = lent_.find(db);
      closing.push_back(std::move(it->second));
      lent_.erase(it);
      db = nullptr;
      create = true;  // in the slot of the one closed
    }
  }
  closing.clear();  // close stale connections outside the lock

  if (create) {
    try {
      auto conn = connect(shared);
      core::MutexLock lock(mutex_);
      db = conn.link.get();
      lent_.emplace(db, std::move(conn));
    } catch (const std::exception& e) {
      core::MutexLock lock(mutex_);
      if (!turn) --lent_outside_turn_;
      free_slot();
      if (is_reader(use)) reader_back();
      throw storage_error(e);
    }
  }
  return db;
}

void ConnectionPool::release(Connection* db, Use use) noexcept {
  // A borrower that left a transaction open must not hand it to the next one.
  if (!db->broken && sqlite3_get_autocommit(db->db->getHandle()) == 0) db->db->tryExec("ROLLBACK");

  Conn closing;
  {
    core::MutexLock lock(mutex_);
    auto it = lent_.find(db);
    Conn conn = std::move(it->second);
    lent_.erase(it);
    if (!in_turn(use)) --lent_outside_turn_;
    if (is_reader(use)) {
      --reads_held;
      reader_back();
    }
    conn.idle_since = Clock::now();
    if (db->broken || expired(*db, conn.idle_since)) {
      closing = std::move(conn);
      free_slot();
    } else if (Waiter* w = next_waiter()) {
      w->db = conn.link.get();
      w->granted = true;
      lent_.emplace(w->db, std::move(conn));
      w->cv.notify_one();
    } else {
      idle_.push_back(std::move(conn));
    }
  }
}

std::size_t ConnectionPool::waiting() const {
  core::MutexLock lock(mutex_);
  return waiters_.size();
}

bool ConnectionPool::expired(const Connection& db, Clock::time_point now) const noexcept {
  // Memory connections stay: the shared database lives only as long as one of them.
  if (target_.memory) return false;
  return now - db.opened >= options_.max_lifetime;
}

bool ConnectionPool::stale(const Conn& conn, Clock::time_point now) const {
  if (target_.memory) return false;
  return expired(*conn.link, now) || now - conn.idle_since >= options_.idle_timeout;
}

Connection* ConnectionPool::take_idle(bool shared, bool any_kind, std::vector<Conn>& closing) {
  const auto now = Clock::now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (stale(*it, now)) {
      closing.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  auto pick = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Conn& c) { return c.link->shared == shared; });
  if (pick == idle_.rend() && any_kind && !idle_.empty()) pick = idle_.rbegin();
  if (pick == idle_.rend()) return nullptr;
  Connection* db = pick->link.get();
  lent_.emplace(db, std::move(*pick));
  idle_.erase(std::next(pick).base());
  return db;
}

void ConnectionPool::free_slot() {
  if (Waiter* w = next_waiter()) {
    w->db = nullptr;
    w->granted = true;
    w->cv.notify_one();
  } else {
    --open_;
  }
}

ConnectionPool::Waiter* ConnectionPool::next_waiter() {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    Waiter* w = *it;
    if (!allowed(w->turn)) continue;
    waiters_.erase(it);
    if (!w->turn) ++lent_outside_turn_;
    return w;
  }
  return nullptr;
}

// A memory database's connections are all opened shared, so none is ever closed to be
// reopened shared (the database would end with its last connection).
ConnectionPool::Conn ConnectionPool::connect(bool shared) {
  shared = shared || target_.memory;
  const int busy_ms = static_cast<int>(options_.busy_timeout.count());
  const int threading = shared ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  std::unique_ptr<SQLite::Database> db;
  if (target_.memory) {
    db = std::make_unique<SQLite::Database>(memory_name_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | threading,
                                            busy_ms, "memdb");
  } else {
    const int flags =
        (target_.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | threading;
    db = std::make_unique<SQLite::Database>(target_.path, flags, busy_ms, gathered_wal_vfs());
    db->exec("PRAGMA journal_mode = WAL");
    // Every commit syncs the WAL: the durability of each answered write, and what the gathered
    // WAL writes rely on (wal_writes.hpp).
    db->exec("PRAGMA synchronous = FULL");
    file_setup_(*db);
  }
  db->exec("PRAGMA foreign_keys = ON");
  Conn conn;
  conn.link = std::make_unique<Connection>(std::move(db), shared);
  conn.idle_since = conn.link->opened;
  return conn;
}

}  // namespace kestrune::storage
