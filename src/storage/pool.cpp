#include "storage/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>

#include "core/durable_dirs.hpp"
#include "core/mutex.hpp"
#include "storage/checkpoints.hpp"
#include "storage/commit_queue.hpp"
#include "storage/connection_pool.hpp"
#include "storage/log.hpp"
#include "storage/sqlite_memory.hpp"

namespace kestrune::storage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMemoryUrl = "sqlite::memory:";
constexpr std::string_view kMemoryPath = ":memory:";

// Splits "sqlite:" / "sqlite://" off; false when the URL has another scheme.
bool strip_scheme(std::string_view url, std::string_view& rest) {
  if (url.starts_with("sqlite://")) {
    rest = url.substr(9);
  } else if (url.starts_with("sqlite:")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return true;
}

}  // namespace

DatabaseTarget parse_database_url(const std::string& url) {
  std::string_view rest;
  if (!strip_scheme(url, rest)) {
    throw core::ApiError::storage("unsupported database URL: expected sqlite:path or sqlite::memory:");
  }
  std::string_view path = rest;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  DatabaseTarget target;
  if (path == kMemoryPath) {
    target.memory = true;
  } else if (path.empty()) {
    throw core::ApiError::storage("database URL names no file");
  } else {
    target.path = std::string(path);
  }

  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key != "mode") {
      throw core::ApiError::storage("unknown query parameter `" + std::string(key) + "` while parsing connection URL");
    }
    if (value == "ro") {
      target.read_only = true;
    } else if (value == "rw" || value == "rwc") {
      target.read_only = false;
    } else {
      throw core::ApiError::storage("unknown value `" + std::string(value) +
                                    "` for `mode` while parsing connection URL");
    }
  }
  return target;
}

std::string database_file_path(const std::string& url) {
  std::string_view rest;
  if (url == kMemoryUrl || !strip_scheme(url, rest)) return {};
  rest = rest.substr(0, rest.find('?'));
  if (rest == kMemoryPath) return {};
  return std::string(rest);
}

core::ApiError storage_error(const std::exception& e) {
  if (auto* api = dynamic_cast<const core::ApiError*>(&e)) {
    if (api->kind() == core::ApiError::Kind::Storage) return *api;
  }
  return core::ApiError::storage(e.what());
}

// A connection that commit groups use one after the other. It goes back to the pool when the
// last group on it has ended, so that no statement handle of their writers outlives it.
struct GroupConnection {
  GroupConnection(std::shared_ptr<PoolImpl> pool, Connection* conn) noexcept : pool(std::move(pool)), conn(conn) {}
  ~GroupConnection();
  GroupConnection(const GroupConnection&) = delete;
  GroupConnection& operator=(const GroupConnection&) = delete;

  const std::shared_ptr<PoolImpl> pool;
  Connection* const conn;  // opened shared
};

// The writers sharing one transaction on `conn`, one after another, and its one COMMIT.
struct CommitGroup {
  CommitGroup(std::shared_ptr<PoolImpl> pool, std::shared_ptr<GroupConnection> held)
      : pool(std::move(pool)), held(std::move(held)), conn(this->held->conn), opened(Clock::now()) {}
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  const std::shared_ptr<PoolImpl> pool;
  const std::shared_ptr<GroupConnection> held;
  Connection* const conn;
  const Clock::time_point opened;
  core::Mutex mutex;
  std::size_t members KESTRUNE_GUARDED_BY(mutex) = 0;
  bool done KESTRUNE_GUARDED_BY(mutex) = false;                   // committed or failed
  std::optional<std::string> failure KESTRUNE_GUARDED_BY(mutex);  // the error every member gets
  std::vector<CarriedWrite*> carried KESTRUNE_GUARDED_BY(mutex);  // members run by a holder
  std::condition_variable finished;
};

// The work a writer of run_write brings into the line, for a holder of the turn to run.
// The holder's side writes `error` and `failure` before CommitQueue::finish(), which the
// writer waits for under the queue's lock.
struct CarriedWrite {
  const std::function<void(Tx&)>& work;
  std::exception_ptr error;            // what `work` threw; its writes were undone
  std::optional<std::string> failure;  // the group's, when it did not commit
};

// The shared state behind every Pool copy and Lease: the connections (connection_pool.hpp),
// the writer turn with the open commit group (commit_queue.hpp) and the checkpoints
// (checkpoints.hpp). The checkpoints are declared last, so that their thread stops before the
// queue and connections it uses end.
class PoolImpl {
 public:
  PoolImpl(DatabaseTarget target, Pool::Options options)
      : options_(options),
        connections_(std::move(target), options, [this](SQLite::Database& db) { checkpoints_.watch(db); }),
        queue_(options.acquire_timeout),
        checkpoints_(connections_, queue_, options) {
    configure_sqlite_memory();
  }
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  CommitQueue& queue() noexcept { return queue_; }
  std::size_t commits() const noexcept { return commits_.load(); }

  // The open commit group, opened first when there is none: a connection of its own in
  // BEGIN IMMEDIATE. Called by the holder of the writer turn; counts the caller as a member.
  std::shared_ptr<CommitGroup> join_group(const std::shared_ptr<PoolImpl>& self) {
    auto group = queue_.group();
    if (!group) {
      auto held = group_connection(self);
      try {
        Lease(self, held->conn, false).exec("BEGIN IMMEDIATE");
      } catch (const std::exception& e) {
        throw storage_error(e);  // `held` gives the connection back unless a group still holds it
      }
      group = std::make_shared<CommitGroup>(self, std::move(held));
      queue_.set_group(group);
    }
    core::MutexLock lock(group->mutex);
    ++group->members;
    return group;
  }

  // SQLite has rolled back the group's whole transaction (a full disk, an I/O error, a
  // member's ON CONFLICT ROLLBACK): every member before fails too, with the cause. Called
  // before anything else runs on the connection, while its last error is still the cause.
  static void note_rolled_back(CommitGroup& group) noexcept {
    sqlite3* handle = group.conn->db->getHandle();
    if (sqlite3_get_autocommit(handle) == 0) return;
    core::MutexLock lock(group.mutex);
    if (!group.failure) group.failure = std::string("write transaction rolled back: ") + sqlite3_errmsg(handle);
  }

  // A member of `group` has ended its work (released or rolled back its savepoint) and still
  // holds the writer turn. Either hands the group on to the next waiting writer and waits for
  // its commit, or commits it now. Answers the failure every member of the group gets, none
  // when the group committed.
  // Work that writers behind brought along is run here first, one after the other, as long
  // as the group takes writers.
  std::optional<std::string> leave_group(const std::shared_ptr<CommitGroup>& group, Lease& lease) noexcept {
    sqlite3* handle = group->conn->db->getHandle();
    bool passed = false;
    for (;;) {
      note_rolled_back(*group);
      bool failed = false;
      std::size_t members = 0;
      {
        core::MutexLock lock(group->mutex);
        failed = group->failure.has_value();
        members = group->members;
      }
      if (failed) break;
      const auto wanted = [&] {
        return members < options_.group_members && Clock::now() - group->opened < group_work_bound();
      };
      if (CarriedWrite* carried = queue_.take(wanted)) {
        run_carried(group, *carried);
        continue;
      }
      passed = queue_.pass_on(wanted);
      break;
    }
    if (passed) {
      core::MutexLock lock(group->mutex);
      while (!group->done) lock.wait(group->finished);
      return group->failure;
    }
    queue_.set_group(nullptr);
    std::optional<std::string> failure;
    {
      core::MutexLock lock(group->mutex);
      failure = group->failure;
    }
    Clock::duration took{};
    if (!failure) {
      const auto start = Clock::now();
      try {
        lease.exec("COMMIT");
      } catch (const std::exception& e) {
        failure = e.what();
      }
      took = Clock::now() - start;
    }
    if (sqlite3_get_autocommit(handle) == 0) lease.try_exec("ROLLBACK");
    if (failure) {
      storage_log()->warn("commit group failed, its connection is closed: {}", *failure);
    } else {
      ++commits_;
      last_commit_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    }
    std::vector<CarriedWrite*> carried;
    {
      core::MutexLock lock(group->mutex);
      if (failure) group->conn->broken = true;
      group->failure = failure;
      group->done = true;
      carried.swap(group->carried);
    }
    // The turn is given on before the group's writers are woken, so that the next group's
    // work does not wait for them, and with it the connection.
    if (!failure) {
      checkpoints_.committed();
      hand_on(group->held);
    }
    queue_.leave();
    group->finished.notify_all();
    for (CarriedWrite* c : carried) {
      c->failure = failure;
      queue_.finish(c);
    }
    return failure;
  }

  // Runs the work another writer brought as a member of `group`, in its own savepoint.
  void run_carried(const std::shared_ptr<CommitGroup>& group, CarriedWrite& carried) noexcept {
    {
      core::MutexLock lock(group->mutex);
      ++group->members;
      group->carried.push_back(&carried);
    }
    try {
      Tx tx(group->pool, group, Tx::Carried{});
      carried.work(tx);
      tx.release_member();
    } catch (...) {
      carried.error = std::current_exception();
    }
  }

  // Opens the first connection at once so that a bad file or path fails here.
  void open_first() { connections_.open_first(); }
  // As ConnectionPool::acquire and release.
  Connection* acquire(ConnectionPool::Use use) { return connections_.acquire(use); }
  // A reader's connection; a thread in the write turn must not wait at the readers' gate for
  // a restart that waits for its turn.
  Connection* acquire_reader() {
    return connections_.acquire(queue_.held_here() ? ConnectionPool::Use::read_in_write_turn
                                                   : ConnectionPool::Use::read);
  }
  void release(Connection* db, ConnectionPool::Use use) noexcept { connections_.release(db, use); }

 private:
  // How long a group takes writers: the configured time, or as long as the last commit took
  // when that was longer (up to ten times the configured time). While the commit's sync is
  // what the writers wait for, a group that closes well before a commit's time has passed
  // leaves the writers still queued for one whole commit more, and saves the first of its
  // own writers less than that.
  Clock::duration group_work_bound() const {
    const Clock::duration configured = options_.group_work;
    return std::clamp(Clock::duration(std::chrono::nanoseconds(last_commit_ns_.load())), configured, 10 * configured);
  }

  // The connection for a new group: the one the last group committed on, when it may be taken
  // (take_handed), or one from the pool.
  std::shared_ptr<GroupConnection> group_connection(const std::shared_ptr<PoolImpl>& self) {
    if (auto held = take_handed()) return held;
    Connection* conn = acquire(ConnectionPool::Use::group);
    try {
      return std::make_shared<GroupConnection>(self, conn);
    } catch (...) {
      release(conn, ConnectionPool::Use::group);
      throw;
    }
  }

  // Offers the connection a group has just committed on to the next group: its page cache
  // holds what the group wrote, where one that another connection has written since would
  // drop its cache and read every page again. The writers of the group are still returning
  // and may hold it for a while, so the next group would otherwise open on another one, and
  // groups would take turns on two. One past its lifetime is not offered: the pool closes it
  // once its groups have ended.
  void hand_on(const std::shared_ptr<GroupConnection>& held) {
    if (connections_.expired(*held->conn, Clock::now())) return;
    core::MutexLock lock(handed_mutex_);
    handed_ = held;
  }

  // The connection the last group committed on, while a group still holds it (once none does,
  // it is back in the pool, the most recently used one there). Not while a writer of an
  // earlier group still holds a statement handle on it: it could step or reset that statement
  // while the new group runs, and read what the new group has not committed.
  std::shared_ptr<GroupConnection> take_handed() {
    std::shared_ptr<GroupConnection> held;
    {
      core::MutexLock lock(handed_mutex_);
      held = handed_.lock();
      handed_.reset();
    }
    if (held && held->conn->handles_out.load(std::memory_order_acquire) != 0) held.reset();
    return held;
  }

  const Pool::Options options_;
  ConnectionPool connections_;
  CommitQueue queue_;
  std::atomic<std::size_t> commits_{0};
  std::atomic<std::int64_t> last_commit_ns_{0};  // how long the last COMMIT took
  // Set and taken by the holder of the turn; weak, so that it keeps no connection from the
  // pool once its groups have ended.
  core::Mutex handed_mutex_;
  std::weak_ptr<GroupConnection> handed_ KESTRUNE_GUARDED_BY(handed_mutex_);
  Checkpoints checkpoints_;
};

GroupConnection::~GroupConnection() { pool->release(conn, ConnectionPool::Use::group); }

Lease::Lease(std::shared_ptr<PoolImpl> pool, Connection* conn, bool owner)
    : pool_(std::move(pool)), conn_(conn), db_(conn->db.get()), owner_(owner) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(other.conn_), db_(other.db_), owner_(other.owner_) {
  other.conn_ = nullptr;
  other.db_ = nullptr;
}

Lease::~Lease() {
  if (conn_ && owner_) pool_->release(conn_, ConnectionPool::Use::read);  // only readers own their lease
}

Tx::Tx(Lease lease, bool immediate) : lease_(std::move(lease)) {
  try {
    lease_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  } catch (const std::exception& e) {
    open_ = false;
    throw storage_error(e);
  }
}

Tx::Tx(std::shared_ptr<PoolImpl> pool, std::shared_ptr<CommitGroup> group)
    : lease_(std::move(pool), group->conn, false), group_(std::move(group)), joined_(true) {
  try {
    lease_.exec("SAVEPOINT member");
  } catch (const std::exception& e) {
    open_ = false;
    auto error = storage_error(e);
    leave_group();
    throw error;
  }
}

Tx::Tx(Tx&& other) noexcept
    : lease_(std::move(other.lease_)),
      open_(other.open_),
      group_(std::move(other.group_)),
      joined_(other.joined_),
      carried_(other.carried_),
      run_by_pool_(other.run_by_pool_) {
  other.open_ = false;
  other.joined_ = false;
  other.carried_ = false;
}

Tx::Tx(std::shared_ptr<PoolImpl> pool, std::shared_ptr<CommitGroup> group, Carried)
    : lease_(std::move(pool), group->conn, false), group_(std::move(group)), carried_(true) {
  try {
    lease_.exec("SAVEPOINT member");
  } catch (const std::exception& e) {
    open_ = false;
    throw storage_error(e);
  }
}

Tx::~Tx() {
  if (joined_) {
    if (open_) undo_member();
    leave_group();
  } else if (carried_) {
    if (open_) undo_member();
  } else if (open_ && !group_) {
    lease_.try_exec("ROLLBACK");
  }
}

void Tx::release_member() {
  PoolImpl::note_rolled_back(*group_);
  if (sqlite3_get_autocommit(lease_.db().getHandle()) != 0) {
    throw core::ApiError::storage("write transaction rolled back: " +
                                  std::string(sqlite3_errmsg(lease_.db().getHandle())));
  }
  try {
    lease_.exec("RELEASE member");
  } catch (const std::exception& e) {
    throw storage_error(e);
  }
  open_ = false;
}

void Tx::undo_member() noexcept {
  open_ = false;
  PoolImpl::note_rolled_back(*group_);
  if (sqlite3_get_autocommit(lease_.db().getHandle()) != 0) return;  // nothing left to undo
  lease_.try_exec("ROLLBACK TO member");
  lease_.try_exec("RELEASE member");
}

std::optional<std::string> Tx::leave_group() noexcept {
  joined_ = false;
  return lease_.pool_->leave_group(group_, lease_);
}

void Tx::commit() {
  if (run_by_pool_ || carried_) throw std::logic_error("the work of run_write does not commit: the pool does");
  end_member();
}

// What commit() does, also for the work of run_write.
void Tx::end_member() {
  if (!joined_) {
    open_ = false;
    try {
      lease_.exec("COMMIT");
    } catch (const std::exception& e) {
      if (sqlite3_get_autocommit(lease_.db().getHandle()) == 0) lease_.try_exec("ROLLBACK");
      throw storage_error(e);
    }
    return;
  }
  try {
    release_member();
  } catch (const std::exception& e) {
    auto error = storage_error(e);
    undo_member();
    leave_group();
    throw error;
  }
  if (auto failure = leave_group()) throw core::ApiError::storage(*failure);
}

Pool Pool::open(const std::string& url) { return open(url, Options{}); }

Pool Pool::open(const std::string& url, const Options& options) {
  DatabaseTarget target = parse_database_url(url);
  if (!target.memory) {
    // A failure is left to the open below, which then names the real cause.
    auto dir = std::filesystem::path(target.path).parent_path();
    if (!dir.empty()) (void)core::create_directories_durably(dir);
    // SQLite would create the file world-readable; it gives its -wal and -shm files the
    // mode of the database file, so creating that owner-only covers all three. Its name is
    // synced into the directory at once, as SQLite does for the WAL it creates.
    if (!target.read_only) {
      const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        (void)core::sync_directory(dir);
      }
    }
  }
  auto impl = std::make_shared<PoolImpl>(std::move(target), options);
  try {
    impl->open_first();
  } catch (const std::exception& e) {
    throw storage_error(e);
  }
  return Pool(std::move(impl));
}

Lease Pool::acquire() const { return Lease(impl_, impl_->acquire_reader()); }

Tx Pool::write() const {
  impl_->queue().enter();
  return member_tx();
}

Tx Pool::member_tx() const {
  std::shared_ptr<CommitGroup> group;
  try {
    group = impl_->join_group(impl_);
  } catch (...) {
    impl_->queue().leave();
    throw;
  }
  return Tx(impl_, std::move(group));
}

void Pool::run_write_erased(const std::function<void(Tx&)>& work) const {
  CarriedWrite carried{work, {}, {}};
  if (impl_->queue().enter(CommitQueue::Turn::writer, &carried) == CommitQueue::Entered::carried) {
    if (carried.error) std::rethrow_exception(carried.error);
    if (carried.failure) throw core::ApiError::storage(*carried.failure);
    return;
  }
  Tx tx = member_tx();
  tx.run_by_pool_ = true;
  work(tx);
  tx.end_member();
}

Tx Pool::read() const { return Tx(acquire(), false); }

std::size_t Pool::writers_waiting() const { return impl_->queue().waiting(); }

std::size_t Pool::commits() const { return impl_->commits(); }

}  // namespace kestrune::storage
