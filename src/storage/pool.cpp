#include "storage/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>

#include "core/durable_dirs.hpp"
#include "core/mutex.hpp"
#include "storage/commit_queue.hpp"
#include "storage/log.hpp"
#include "storage/sqlite_memory.hpp"

namespace kestrune::storage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMemoryUrl = "sqlite::memory:";
constexpr std::string_view kMemoryPath = ":memory:";
constexpr const char* kTimeoutText = "pool timed out while waiting for an open connection";

// Checkpoints. SQLite's automatic one runs inside the COMMIT that takes the WAL past 1,000
// pages, so that commit group, and every writer queued behind it, would wait for the copy
// into the database file and its syncs. The pool's connections have it off; every
// kCheckpointPages pages written, a thread of the pool checkpoints instead (PASSIVE: beside
// the writers and readers, never waiting for them). Such a checkpoint copies only what no
// reader still needs, and the WAL starts over from its beginning only when no reader reads
// from it: under a steady stream of reads and writes that never happens, and the WAL grows
// without end. So once it passes the pool's bound (Options::wal_bound) the thread takes the
// writer turn in line with the writers and checkpoints with RESTART, which waits for the
// readers on older snapshots to finish and then starts the WAL over. Readers that begin
// meanwhile read from the database file and do not hold it up; a reader that stays longer
// than its wait (a slow streamed answer) makes it give up, the writers go on, and it is tried
// again a quarter of the bound later (at most kCheckpointPages pages). The wait is kRestartWait
// for each bound's length the WAL has reached, up to eight.
constexpr int kCheckpointPages = 1000;
constexpr auto kRestartWait = std::chrono::milliseconds(100);
// A WAL frame is its page and a header of 24 bytes.
constexpr std::size_t kFrameHeader = 24;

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

std::string memory_name() {
  static std::atomic<unsigned> counter{0};
  // memdb shares a database between connections only when its name begins with "/".
  return "/kestrune-memory-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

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
  Connection(std::unique_ptr<SQLite::Database> db, bool shared) : db(std::move(db)), shared(shared) {}

  // A bound on the texts kept, against SQL built at run time from changing parts.
  static constexpr std::size_t kMaxCached = 256;

  struct Entry {
    std::unique_ptr<SQLite::Statement> st;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  std::unique_ptr<SQLite::Database> db;
  const bool shared;
  // Set when a commit on it failed: what it believes is on disk is unknown (after a failed
  // sync the kernel may have dropped the dirty pages), so it is closed, never used again.
  bool broken = false;
  // Nodes stay put when the table grows, so a handle may keep a pointer to its entry's flag.
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> statements;
};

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

// The writers sharing one transaction on `conn`, one after another, and its one COMMIT. The
// connection goes back to the pool when the last of them has ended, so that no statement
// handle of theirs outlives it.
struct CommitGroup {
  CommitGroup(std::shared_ptr<PoolImpl> pool, Connection* conn)
      : pool(std::move(pool)), conn(conn), opened(Clock::now()) {}
  ~CommitGroup();
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  const std::shared_ptr<PoolImpl> pool;
  Connection* const conn;  // opened shared
  const Clock::time_point opened;
  core::Mutex mutex;
  std::size_t members KESTRUNE_GUARDED_BY(mutex) = 0;
  bool done KESTRUNE_GUARDED_BY(mutex) = false;                   // committed or failed
  std::optional<std::string> failure KESTRUNE_GUARDED_BY(mutex);  // the error every member gets
  std::condition_variable finished;
};

// The shared state behind every Pool copy and Lease. Waiting borrowers queue in arrival
// order; a connection that comes back (or a slot that frees) is handed straight to the
// first waiter, so a newcomer can never overtake someone already waiting.
class PoolImpl {
 public:
  PoolImpl(DatabaseTarget target, Pool::Options options)
      : target_(std::move(target)), options_(options), queue_(options.acquire_timeout) {
    configure_sqlite_memory();
    if (target_.memory) memory_name_ = memory_name();
  }
  ~PoolImpl() {
    {
      core::MutexLock lock(checkpoint_mutex_);
      stopping_ = true;
    }
    checkpoint_wanted_cv_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
  }
  PoolImpl(const PoolImpl&) = delete;
  PoolImpl& operator=(const PoolImpl&) = delete;

  CommitQueue& queue() noexcept { return queue_; }
  std::size_t commits() const noexcept { return commits_.load(); }

  // The open commit group, opened first when there is none: a connection of its own in
  // BEGIN IMMEDIATE. Called by the holder of the writer turn; counts the caller as a member.
  std::shared_ptr<CommitGroup> join_group(const std::shared_ptr<PoolImpl>& self) KESTRUNE_EXCLUDES(mutex_) {
    auto group = queue_.group();
    if (!group) {
      Connection* conn = acquire(true);
      try {
        Lease(self, conn, false).exec("BEGIN IMMEDIATE");
      } catch (const std::exception& e) {
        release(conn);
        throw storage_error(e);
      }
      group = std::make_shared<CommitGroup>(self, conn);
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
  std::optional<std::string> leave_group(const std::shared_ptr<CommitGroup>& group, Lease& lease) noexcept {
    sqlite3* handle = group->conn->db->getHandle();
    note_rolled_back(*group);
    bool failed = false;
    std::size_t members = 0;
    {
      core::MutexLock lock(group->mutex);
      failed = group->failure.has_value();
      members = group->members;
    }
    const bool passed = !failed && queue_.pass_on([&] {
      return members < options_.group_members && Clock::now() - group->opened < group_work_bound();
    });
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
    {
      core::MutexLock lock(group->mutex);
      group->conn->broken = failure.has_value();
      group->failure = failure;
      group->done = true;
    }
    // The turn is given on before the group's writers are woken, so that the next group's
    // work does not wait for them.
    if (!failure) schedule_checkpoint();
    queue_.leave();
    group->finished.notify_all();
    return failure;
  }

  // Opens the first connection at once so that a bad file or path fails here.
  void open_first() KESTRUNE_EXCLUDES(mutex_) {
    auto conn = connect(false);
    core::MutexLock lock(mutex_);
    ++open_;
    idle_.push_back(std::move(conn));
  }

  // Waits for a connection as Pool::acquire. `shared`: one opened with SQLite's lock (for a
  // commit group); one of the other kind that comes its way is closed and a shared one opened
  // in its slot. Without `shared` either kind serves.
  Connection* acquire(bool shared = false) KESTRUNE_EXCLUDES(mutex_) {
    const auto start = Clock::now();
    const auto deadline = start + options_.acquire_timeout;
    Connection* db = nullptr;
    bool create = false;
    std::vector<Conn> closing;
    {
      core::MutexLock lock(mutex_);
      if (waiters_.empty()) {
        db = take_idle(shared, !shared, closing);
        if (!db && open_ < options_.max_connections) {
          ++open_;
          create = true;
        } else if (!db && shared) {
          db = take_idle(false, true, closing);
        }
      }
      if (!db && !create) {
        Waiter me;
        auto pos = waiters_.insert(waiters_.end(), &me);
        while (!me.granted && lock.wait_until(me.cv, deadline)) {
        }
        if (!me.granted) {
          waiters_.erase(pos);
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
        free_slot();
        throw storage_error(e);
      }
    }

    const auto waited = Clock::now() - start;
    if (waited > options_.slow_acquire_warning) {
      using std::chrono::duration_cast;
      using std::chrono::milliseconds;
      storage_log()->warn("slow acquire: waited {} ms for a database connection (threshold {} ms)",
                          duration_cast<milliseconds>(waited).count(), options_.slow_acquire_warning.count());
    }
    return db;
  }

  void release(Connection* db) noexcept KESTRUNE_EXCLUDES(mutex_) {
    // A borrower that left a transaction open must not hand it to the next one.
    if (!db->broken && sqlite3_get_autocommit(db->db->getHandle()) == 0) db->db->tryExec("ROLLBACK");

    Conn closing;
    {
      core::MutexLock lock(mutex_);
      auto it = lent_.find(db);
      Conn conn = std::move(it->second);
      lent_.erase(it);
      conn.idle_since = Clock::now();
      if (db->broken || expired(conn, conn.idle_since)) {
        closing = std::move(conn);
        free_slot();
      } else if (!waiters_.empty()) {
        Waiter* w = waiters_.front();
        waiters_.pop_front();
        w->db = conn.link.get();
        w->granted = true;
        lent_.emplace(w->db, std::move(conn));
        w->cv.notify_one();
      } else {
        idle_.push_back(std::move(conn));
      }
    }
  }

 private:
  struct Conn {
    std::unique_ptr<Connection> link;
    Clock::time_point opened;
    Clock::time_point idle_since;
  };
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
    Connection* db = nullptr;  // null with granted: open a new connection
  };

  // How long a group takes writers: the configured time, or as long as the last commit took
  // when that was longer (up to ten times the configured time). While the commit's sync is
  // what the writers wait for, a group that closes well before a commit's time has passed
  // leaves the writers still queued for one whole commit more, and saves the first of its
  // own writers less than that.
  Clock::duration group_work_bound() const {
    const Clock::duration configured = options_.group_work;
    return std::clamp(Clock::duration(std::chrono::nanoseconds(last_commit_ns_.load())), configured, 10 * configured);
  }

  // SQLite calls this after every commit on a file connection with the WAL's length in pages;
  // installing it also turns the connection's automatic checkpoint off.
  static int wal_committed(void* self, sqlite3*, const char*, int pages) {
    static_cast<PoolImpl*>(self)->wal_pages_.store(pages, std::memory_order_relaxed);
    return SQLITE_OK;
  }

  // Called by the writer that has committed a group: when a checkpoint is due (see
  // kCheckpointPages), wakes the checkpoint thread for it, and past the bound for a restart.
  void schedule_checkpoint() noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_) {
    const int pages = wal_pages_.load(std::memory_order_relaxed);
    const int bound = static_cast<int>(
        std::max<std::size_t>(1, options_.wal_bound / (page_bytes_.load(std::memory_order_relaxed) + kFrameHeader)));
    {
      core::MutexLock lock(checkpoint_mutex_);
      if (pages < last_pages_) {  // the WAL started over
        next_checkpoint_ = kCheckpointPages;
        next_restart_ = 0;
      }
      last_pages_ = pages;
      if (pages >= bound && pages >= next_restart_) {
        next_restart_ = pages + std::min(kCheckpointPages, std::max(1, bound / 4));
        next_checkpoint_ = pages + kCheckpointPages;
        restart_wanted_ = true;
      } else if (pages >= next_checkpoint_) {
        next_checkpoint_ = pages + kCheckpointPages;
        checkpoint_wanted_ = true;
      } else {
        return;
      }
      if (!checkpointer_.joinable()) {
        try {
          checkpointer_ = std::thread([this] { run_checkpoints(); });
        } catch (const std::exception& e) {
          storage_log()->warn("checkpoint thread did not start: {}", e.what());
          checkpoint_wanted_ = restart_wanted_ = false;
          return;
        }
      }
    }
    checkpoint_wanted_cv_.notify_one();
  }

  void run_checkpoints() noexcept KESTRUNE_EXCLUDES(checkpoint_mutex_) {
    for (;;) {
      bool restart = false;
      {
        core::MutexLock lock(checkpoint_mutex_);
        while (!stopping_ && !checkpoint_wanted_ && !restart_wanted_) lock.wait(checkpoint_wanted_cv_);
        if (stopping_) return;
        restart = restart_wanted_;
        checkpoint_wanted_ = restart_wanted_ = false;
      }
      Connection* conn = nullptr;
      try {
        conn = acquire();
      } catch (const std::exception& e) {
        storage_log()->warn("checkpoint skipped: {}", e.what());
        continue;
      }
      if (restart) {
        try {
          queue_.enter(CommitQueue::Turn::checkpoint);
          restart_wal(conn->db->getHandle());
          queue_.leave();
        } catch (const std::exception& e) {
          storage_log()->warn("WAL restart skipped: {}", e.what());
        }
      } else {
        checkpoint(conn->db->getHandle(), SQLITE_CHECKPOINT_PASSIVE);
      }
      release(conn);
    }
  }

  // With the writer turn held: waits for the readers on older snapshots (see kRestartWait),
  // then copies the WAL into the database file and starts it over.
  void restart_wal(sqlite3* handle) noexcept {
    // The further past the bound, the longer it waits: long readers that outstay every short
    // wait would otherwise let the WAL grow without end.
    const std::size_t bound_pages =
        std::max<std::size_t>(1, options_.wal_bound / (page_bytes_.load(std::memory_order_relaxed) + kFrameHeader));
    const auto past = static_cast<std::size_t>(std::max(1, wal_pages_.load(std::memory_order_relaxed))) / bound_pages;
    auto deadline = Clock::now() + kRestartWait * static_cast<int>(std::clamp<std::size_t>(past, 1, 8));
    sqlite3_busy_handler(
        handle,
        [](void* until, int) {
          if (Clock::now() >= *static_cast<Clock::time_point*>(until)) return 0;
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          return 1;
        },
        &deadline);
    checkpoint(handle, SQLITE_CHECKPOINT_RESTART);
    sqlite3_busy_timeout(handle, static_cast<int>(options_.busy_timeout.count()));
  }

  // One checkpoint of this pool at a time: SQLite would refuse the second as busy.
  void checkpoint(sqlite3* handle, int mode) noexcept KESTRUNE_EXCLUDES(checkpoint_run_mutex_) {
    core::MutexLock running(checkpoint_run_mutex_);
    const int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, mode, nullptr, nullptr);
    // Busy: another process is checkpointing, or a reader outstayed the restart's wait;
    // locked: a statement still steps on the connection. The next one due tries again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      storage_log()->warn("checkpoint failed: {}", sqlite3_errmsg(handle));
    }
  }

  bool expired(const Conn& conn, Clock::time_point now) const {
    // Memory connections stay: the shared database lives only as long as one of them.
    if (target_.memory) return false;
    return now - conn.opened >= options_.max_lifetime;
  }

  bool stale(const Conn& conn, Clock::time_point now) const {
    if (target_.memory) return false;
    return expired(conn, now) || now - conn.idle_since >= options_.idle_timeout;
  }

  // Takes the most recently used idle connection that is still fresh and opened `shared` or
  // not as asked, or with `any_kind` of the other kind when none is; stale ones move into
  // `closing` and give up their slot. Called only while nobody waits.
  Connection* take_idle(bool shared, bool any_kind, std::vector<Conn>& closing) KESTRUNE_REQUIRES(mutex_) {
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

  // A connection slot is gone (closed or never opened): the first waiter may open one.
  void free_slot() KESTRUNE_REQUIRES(mutex_) {
    if (!waiters_.empty()) {
      Waiter* w = waiters_.front();
      waiters_.pop_front();
      w->db = nullptr;
      w->granted = true;
      w->cv.notify_one();
    } else {
      --open_;
    }
  }

  // A memory database's connections are all opened shared, so none is ever closed to be
  // reopened shared (the database would end with its last connection).
  Conn connect(bool shared) {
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
      db = std::make_unique<SQLite::Database>(target_.path, flags, busy_ms);
      db->exec("PRAGMA journal_mode = WAL");
      // A restart leaves the file as long as the WAL ever was; the writer that starts it over
      // cuts it back to the bound, so one long stretch does not keep the file long.
      db->exec("PRAGMA journal_size_limit = " + std::to_string(options_.wal_bound));
      sqlite3_wal_hook(db->getHandle(), &PoolImpl::wal_committed, this);
      page_bytes_.store(static_cast<std::size_t>(db->execAndGet("PRAGMA page_size").getInt64()),
                        std::memory_order_relaxed);
    }
    db->exec("PRAGMA foreign_keys = ON");
    Conn conn;
    conn.link = std::make_unique<Connection>(std::move(db), shared);
    conn.opened = conn.idle_since = Clock::now();
    return conn;
  }

  const DatabaseTarget target_;
  const Pool::Options options_;
  std::string memory_name_;

  CommitQueue queue_;
  std::atomic<std::size_t> commits_{0};
  std::atomic<std::int64_t> last_commit_ns_{0};  // how long the last COMMIT took

  core::Mutex mutex_;
  std::size_t open_ KESTRUNE_GUARDED_BY(mutex_) = 0;  // connections that exist or are being opened
  std::vector<Conn> idle_ KESTRUNE_GUARDED_BY(mutex_);
  std::unordered_map<Connection*, Conn> lent_ KESTRUNE_GUARDED_BY(mutex_);
  std::list<Waiter*> waiters_ KESTRUNE_GUARDED_BY(mutex_);

  std::atomic<int> wal_pages_{0};  // the WAL's length after the last commit on any connection
  std::atomic<std::size_t> page_bytes_{4096};
  core::Mutex checkpoint_mutex_;
  int last_pages_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = 0;
  int next_checkpoint_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = kCheckpointPages;  // due at this length
  int next_restart_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = 0;                    // past the bound, at this length
  bool checkpoint_wanted_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  bool restart_wanted_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  bool stopping_ KESTRUNE_GUARDED_BY(checkpoint_mutex_) = false;
  std::condition_variable checkpoint_wanted_cv_;
  std::thread checkpointer_ KESTRUNE_GUARDED_BY(checkpoint_mutex_);  // started when the first checkpoint is due
  core::Mutex checkpoint_run_mutex_;
};

CommitGroup::~CommitGroup() { pool->release(conn); }

Lease::Lease(std::shared_ptr<PoolImpl> pool, Connection* conn, bool owner)
    : pool_(std::move(pool)), conn_(conn), db_(conn->db.get()), owner_(owner) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(other.conn_), db_(other.db_), owner_(other.owner_) {
  other.conn_ = nullptr;
  other.db_ = nullptr;
}

Lease::~Lease() {
  if (conn_ && owner_) pool_->release(conn_);
}

CachedStatement Lease::statement(std::string_view sql) {
  auto& cache = conn_->statements;
  auto it = cache.find(sql);
  if (it == cache.end() && cache.size() < Connection::kMaxCached) {
    auto st = std::make_unique<SQLite::Statement>(*db_, std::string(sql));
    it = cache.emplace(std::string(sql), Connection::Entry{std::move(st), false}).first;
  }
  if (it == cache.end() || it->second.in_use) {
    auto own = std::make_unique<SQLite::Statement>(*db_, std::string(sql));
    SQLite::Statement* st = own.get();
    return CachedStatement(st, nullptr, std::move(own));
  }
  it->second.in_use = true;
  return CachedStatement(it->second.st.get(), &it->second.in_use, nullptr);
}

void Lease::exec(std::string_view sql) { statement(sql).exec(); }

void Lease::try_exec(std::string_view sql) noexcept {
  try {
    exec(sql);
  } catch (...) {
    // As SQLite::Database::tryExec: the caller goes on either way.
  }
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : st_(other.st_), in_use_(other.in_use_), own_(std::move(other.own_)) {
  other.st_ = nullptr;
  other.in_use_ = nullptr;
}

CachedStatement::~CachedStatement() {
  if (!in_use_) return;  // moved from, or a fresh statement that ends with the handle
  st_->tryReset();
  try {
    st_->clearBindings();
  } catch (...) {
    // sqlite3_clear_bindings does not fail; the wrapper only checks its status.
  }
  *in_use_ = false;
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
    : lease_(std::move(other.lease_)), open_(other.open_), group_(std::move(other.group_)), joined_(other.joined_) {
  other.open_ = false;
  other.joined_ = false;
}

Tx::~Tx() {
  if (joined_) {
    if (open_) undo_member();
    leave_group();
  } else if (open_ && !group_) {
    lease_.try_exec("ROLLBACK");
  }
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
    PoolImpl::note_rolled_back(*group_);
    if (sqlite3_get_autocommit(lease_.db().getHandle()) != 0) {
      throw core::ApiError::storage("write transaction rolled back: " +
                                    std::string(sqlite3_errmsg(lease_.db().getHandle())));
    }
    lease_.exec("RELEASE member");
    open_ = false;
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

Lease Pool::acquire() const { return Lease(impl_, impl_->acquire()); }

Tx Pool::write() const {
  impl_->queue().enter();
  std::shared_ptr<CommitGroup> group;
  try {
    group = impl_->join_group(impl_);
  } catch (...) {
    impl_->queue().leave();
    throw;
  }
  return Tx(impl_, std::move(group));
}

Tx Pool::read() const { return Tx(acquire(), false); }

std::size_t Pool::writers_waiting() const { return impl_->queue().waiting(); }

std::size_t Pool::commits() const { return impl_->commits(); }

}  // namespace kestrune::storage
