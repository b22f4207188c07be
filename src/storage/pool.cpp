#include "storage/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <vector>

#include <sqlite3.h>

#include "core/mutex.hpp"
#include "storage/checkpoints.hpp"
#include "storage/commit_queue.hpp"
#include "storage/connection_pool.hpp"
#include "storage/database_url.hpp"
#include "storage/log.hpp"
#include "storage/sql_errors.hpp"
#include "storage/sqlite_memory.hpp"

namespace kestrune::storage {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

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
  explicit CommitGroup(std::shared_ptr<GroupConnection> held)
      : held(std::move(held)), conn(this->held->conn), opened(Clock::now()) {}
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  const std::shared_ptr<GroupConnection> held;  // and with it the pool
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
  PoolImpl(DatabaseTarget target, const PoolOptions& options)
      : options_(options),
        connections_(std::move(target), options, [this](SQLite::Database& db) { checkpoints_.watch(db); }),
        queue_(options.acquire_timeout, options.slow_acquire_warning),
        checkpoints_(connections_, queue_, options) {
    configure_sqlite_memory();
  }
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  CommitQueue& queue() noexcept { return queue_; }
  std::size_t commits() const noexcept { return commits_.load(); }
  std::size_t borrowers_waiting() const { return connections_.waiting(); }

  // The open commit group, opened first when there is none: a connection of its own in
  // BEGIN IMMEDIATE. Counts the caller as a member. REQUIRES: holds the write turn.
  std::shared_ptr<CommitGroup> join_group(const std::shared_ptr<PoolImpl>& self) {
    queue_.expect_held();
    auto group = queue_.group();
    if (!group) {
      auto held = group_connection(self);
      try {
        Lease(nullptr, held->conn).exec("BEGIN IMMEDIATE");
      } catch (const std::exception& e) {
        throw storage_error(e);  // `held` gives the connection back unless a group still holds it
      }
      group = std::make_shared<CommitGroup>(std::move(held));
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

  // A member of `group` has ended its work (released or rolled back its savepoint). Runs the
  // work that writers behind brought along while the group takes writers, then either hands
  // the group on to the next waiting writer and waits for its commit, or commits it now.
  // Answers the failure every member of the group gets, none when the group committed.
  // REQUIRES: holds the write turn, which it gives on.
  std::optional<std::string> leave_group(const std::shared_ptr<CommitGroup>& group, Lease& lease) noexcept {
    queue_.expect_held();
    if (run_carried_and_pass_on(group)) return wait_for_commit(*group);
    return commit_group(group, lease);
  }

  // A reader's connection, given back to the pool when its lease ends. A thread in the write
  // turn passes the readers' gate (rule 5 of pool.hpp).
  Lease lend_reader(const std::shared_ptr<PoolImpl>& self) {
    Connection* conn =
        connections_.acquire(queue_.held_here() ? ConnectionPool::Use::read_in_write_turn : ConnectionPool::Use::read);
    return Lease(std::shared_ptr<ConnectionPool>(self, &connections_), conn);
  }
  // Opens the first connection at once so that a bad file or path fails here.
  void open_first() { connections_.open_first(); }
  // The check of "REQUIRES: holds the write turn" (CommitQueue::expect_held).
  void expect_turn() const { queue_.expect_held(); }
  void release_group_connection(Connection* conn) noexcept { connections_.release(conn, ConnectionPool::Use::group); }

 private:
  // While the group takes writers, runs the work each writer at the head of the line brought,
  // one after the other, then passes the group on to the writer waiting there, if any: true
  // when it has. False when the group has failed or nobody it would take waits. REQUIRES:
  // holds the write turn.
  bool run_carried_and_pass_on(const std::shared_ptr<CommitGroup>& group) noexcept {
    for (;;) {
      note_rolled_back(*group);
      std::size_t members = 0;
      {
        core::MutexLock lock(group->mutex);
        if (group->failure) return false;
        members = group->members;
      }
      const auto wanted = [&] {
        return members < options_.group_members && Clock::now() - group->opened < group_work_bound();
      };
      CarriedWrite* carried = queue_.take(wanted);
      if (!carried) return queue_.pass_on(wanted);
      run_carried(group, *carried);
    }
  }

  // Runs the work another writer brought as a member of `group`, in its own savepoint.
  // REQUIRES: holds the write turn.
  void run_carried(const std::shared_ptr<CommitGroup>& group, CarriedWrite& carried) noexcept {
    queue_.expect_held();
    {
      core::MutexLock lock(group->mutex);
      ++group->members;
      group->carried.push_back(&carried);
    }
    try {
      Tx tx(Tx::Role::carried, Lease(nullptr, group->conn), group);
      carried.work(tx);
      tx.release_member();
    } catch (...) {
      carried.error = std::current_exception();
    }
  }

  // The group has gone on to another writer: its commit, whoever makes it.
  static std::optional<std::string> wait_for_commit(CommitGroup& group) noexcept {
    core::MutexLock lock(group.mutex);
    while (!group.done) lock.wait(group.finished);
    return group.failure;
  }

  // Commits the group for all its members (or rolls it back when it has failed), gives the
  // turn and the connection on, and wakes the members. REQUIRES: holds the write turn, which
  // it gives on.
  std::optional<std::string> commit_group(const std::shared_ptr<CommitGroup>& group, Lease& lease) noexcept {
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
    if (sqlite3_get_autocommit(group->conn->db->getHandle()) == 0) lease.try_exec("ROLLBACK");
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
      checkpoints_.after_commit_may_wait();
      hand_on(group->held);
    }
    queue_.leave();
    group->finished.notify_all();
    for (CarriedWrite* c : carried) c->failure = failure;
    queue_.finish(carried);
    return failure;
  }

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
  // (take_handed), or one from the pool, the one kept for the turn included (rule 4 of
  // pool.hpp). REQUIRES: holds the write turn.
  std::shared_ptr<GroupConnection> group_connection(const std::shared_ptr<PoolImpl>& self) {
    if (auto held = take_handed()) return held;
    Connection* conn = connections_.acquire(ConnectionPool::Use::group);
    try {
      return std::make_shared<GroupConnection>(self, conn);
    } catch (...) {
      release_group_connection(conn);
      throw;
    }
  }

  // Offers the connection a group has just committed on to the next group: its page cache
  // holds what the group wrote, where one that another connection has written since would
  // drop its cache and read every page again. The writers of the group are still returning
  // and may hold it for a while, so the next group would otherwise open on another one, and
  // groups would take turns on two. One past its lifetime is not offered: the pool closes it
  // once its groups have ended. REQUIRES: holds the write turn.
  void hand_on(const std::shared_ptr<GroupConnection>& held) {
    if (connections_.expired(*held->conn, Clock::now())) return;
    core::MutexLock lock(handed_mutex_);
    handed_ = held;
  }

  // The connection the last group committed on, while a group still holds it (once none does,
  // it is back in the pool, the most recently used one there), and no writer of an earlier
  // group still holds a statement handle on it (rule 9 of pool.hpp). REQUIRES: holds the
  // write turn.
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

  const PoolOptions options_;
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

GroupConnection::~GroupConnection() { pool->release_group_connection(conn); }

Tx::Tx(Role role, Lease lease, std::shared_ptr<CommitGroup> group)
    : role_(role), lease_(std::move(lease)), group_(std::move(group)) {
  try {
    lease_.exec(role_ == Role::read ? "BEGIN DEFERRED" : "SAVEPOINT member");
  } catch (const std::exception& e) {
    auto error = storage_error(e);
    stage_ = Stage::done;
    if (role_ == Role::member) leave_group();
    throw error;
  }
}

Tx::Tx(Tx&& other) noexcept
    : role_(other.role_),
      stage_(other.stage_),
      lease_(std::move(other.lease_)),
      group_(std::move(other.group_)),
      run_by_pool_(other.run_by_pool_) {
  other.stage_ = Stage::done;
}

Tx::~Tx() {
  if (stage_ == Stage::done) return;
  if (role_ == Role::read) {
    lease_.try_exec("ROLLBACK");
    return;
  }
  if (stage_ == Stage::open) undo_member();
  if (role_ == Role::member) leave_group();
}

void Tx::release_member() {
  group_->held->pool->expect_turn();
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
  stage_ = role_ == Role::member ? Stage::ended : Stage::done;
}

void Tx::undo_member() noexcept {
  group_->held->pool->expect_turn();
  stage_ = role_ == Role::member ? Stage::ended : Stage::done;
  PoolImpl::note_rolled_back(*group_);
  if (sqlite3_get_autocommit(lease_.db().getHandle()) != 0) return;  // nothing left to undo
  lease_.try_exec("ROLLBACK TO member");
  lease_.try_exec("RELEASE member");
}

std::optional<std::string> Tx::leave_group() noexcept {
  stage_ = Stage::done;
  return group_->held->pool->leave_group(group_, lease_);
}

void Tx::commit() {
  if (run_by_pool_ || role_ == Role::carried) {
    throw std::logic_error("the work of run_write does not commit: the pool does");
  }
  end_and_commit();
}

void Tx::end_and_commit() {
  // A member that has left its group must not leave it twice: the turn is another writer's.
  if (role_ != Role::read && stage_ != Stage::open) throw std::logic_error("the write transaction has ended");
  if (role_ == Role::read) {
    stage_ = Stage::done;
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
  create_database_file(target);
  auto impl = std::make_shared<PoolImpl>(std::move(target), options);
  try {
    impl->open_first();
  } catch (const std::exception& e) {
    throw storage_error(e);
  }
  return Pool(std::move(impl));
}

Lease Pool::acquire() const { return impl_->lend_reader(impl_); }

Tx Pool::write() const {
  impl_->queue().enter();
  return member_tx();
}

Tx Pool::member_tx() const {
  impl_->expect_turn();
  std::shared_ptr<CommitGroup> group;
  try {
    group = impl_->join_group(impl_);
  } catch (...) {
    impl_->queue().leave();
    throw;
  }
  Connection* conn = group->conn;
  return Tx(Tx::Role::member, Lease(nullptr, conn), std::move(group));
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
  tx.end_and_commit();
}

Tx Pool::read() const { return Tx(Tx::Role::read, acquire()); }

std::size_t Pool::writers_waiting() const { return impl_->queue().waiting(); }

std::size_t Pool::borrowers_waiting() const { return impl_->borrowers_waiting(); }

std::size_t Pool::commits() const { return impl_->commits(); }

}  // namespace kestrune::storage
