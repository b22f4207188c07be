#include "storage/lease.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/connection_pool.hpp"

namespace kestrune::storage {

Lease::Lease(std::shared_ptr<ConnectionPool> pool, Connection* conn)
    : pool_(std::move(pool)), conn_(conn), db_(conn->db.get()) {}

Lease::Lease(Lease&& other) noexcept : pool_(std::move(other.pool_)), conn_(other.conn_), db_(other.db_) {
  other.conn_ = nullptr;
  other.db_ = nullptr;
}

Lease::~Lease() {
  if (conn_ && pool_) pool_->release(conn_, ConnectionPool::Use::read);  // only readers own their lease
}

namespace {

struct Prepared {
  std::unique_ptr<SQLite::Statement> st;
  sqlite3_stmt* handle;
};

// Prepares `sql` and tells its SQLite handle: the statement of the connection that was not
// there before and holds this text (null if none does). Nothing else prepares or finalizes on
// the connection meanwhile: its holder alone uses it.
Prepared prepare(SQLite::Database& db, std::string_view sql) {
  sqlite3* connection = db.getHandle();
  std::vector<sqlite3_stmt*> before;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr; s = sqlite3_next_stmt(connection, s)) {
    before.push_back(s);
  }
  std::sort(before.begin(), before.end());
  Prepared out{std::make_unique<SQLite::Statement>(db, std::string(sql)), nullptr};
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection, nullptr); s != nullptr; s = sqlite3_next_stmt(connection, s)) {
    if (!std::binary_search(before.begin(), before.end(), s)) {
      const char* text = sqlite3_sql(s);
      if (text != nullptr && std::string_view(text) == sql) out.handle = s;
      break;
    }
  }
  return out;
}

}  // namespace

CachedStatement Lease::statement(std::string_view sql) {
  auto& cache = conn_->statements;
  auto it = cache.find(sql);
  if (it == cache.end() && cache.size() < Connection::kMaxCached) {
    Prepared made = prepare(*db_, sql);
    it = cache.emplace(std::string(sql), Connection::Entry{std::move(made.st), made.handle, false}).first;
  }
  if (it == cache.end() || it->second.in_use) {
    Prepared own = prepare(*db_, sql);
    SQLite::Statement* st = own.st.get();
    conn_->handles_out.fetch_add(1, std::memory_order_relaxed);
    return CachedStatement(st, own.handle, nullptr, std::move(own.st), &conn_->handles_out);
  }
  it->second.in_use = true;
  conn_->handles_out.fetch_add(1, std::memory_order_relaxed);
  return CachedStatement(it->second.st.get(), it->second.handle, &it->second.in_use, nullptr, &conn_->handles_out);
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
    : st_(other.st_), in_use_(other.in_use_), own_(std::move(other.own_)), out_(other.out_) {
  other.st_ = nullptr;
  other.in_use_ = nullptr;
  other.out_ = nullptr;
}

CachedStatement::~CachedStatement() {
  if (!out_) return;  // moved from
  if (in_use_) {
    st_->tryReset();
    try {
      st_->clearBindings();
    } catch (...) {
      // sqlite3_clear_bindings does not fail; the wrapper only checks its status.
    }
    *in_use_ = false;
  }
  own_.reset();  // a fresh statement is finalized while it still counts as out
  out_->fetch_sub(1, std::memory_order_release);
}

}  // namespace kestrune::storage
