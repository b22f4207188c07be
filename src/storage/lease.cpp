#include "storage/lease.hpp"

#include <string>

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
    conn_->handles_out.fetch_add(1, std::memory_order_relaxed);
    return CachedStatement(st, nullptr, std::move(own), &conn_->handles_out);
  }
  it->second.in_use = true;
  conn_->handles_out.fetch_add(1, std::memory_order_relaxed);
  return CachedStatement(it->second.st.get(), &it->second.in_use, nullptr, &conn_->handles_out);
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
