// Shared helpers of the storage tests: a freshly migrated database, a temporary directory
// and a log capture.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include <SQLiteCpp/Statement.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "storage/log.hpp"
#include "storage/migrations.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage::testing {

// A fresh directory below the system's temp directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kestrune-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // "sqlite:" URL of a file inside this directory.
  std::string url(const std::string& file = "kestrune.db") const { return "sqlite:" + (path_ / file).string(); }

 private:
  std::filesystem::path path_;
};

// Captures the log events ("level message") of one target, by default the storage layer's,
// while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string target = core::kStorageLog)
      : target_(std::move(target)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    spdlog::drop(target_);
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Rows of a query as text: columns joined by "|", NULL as "NULL", rows joined by "\n".
inline std::string render_rows(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  std::string out;
  for (bool first = true; st.executeStep(); first = false) {
    if (!first) out += "\n";
    for (int i = 0; i < st.getColumnCount(); ++i) {
      if (i > 0) out += "|";
      auto col = st.getColumn(i);
      out += col.isNull() ? std::string("NULL") : col.getString();
    }
  }
  return out;
}

// Runs `body(tx)` in a write transaction of its own and commits it; answers what `body`
// answers. For one-shot store calls of tests.
template <class F>
decltype(auto) in_write(const Pool& pool, F&& body) {
  auto tx = pool.write();
  if constexpr (std::is_void_v<std::invoke_result_t<F&, Tx&>>) {
    body(tx);
    tx.commit();
  } else {
    auto answer = body(tx);
    tx.commit();
    return answer;
  }
}

// A fresh database with every migration applied: in memory by default, or in a file of a
// temporary directory. Helpers answer in compact text so tests compare one string.
class MigratedDb {
 public:
  enum class Where { Memory, File };
  explicit MigratedDb(Where where = Where::Memory)
      : dir_(where == Where::File ? std::make_unique<TempDir>() : nullptr),
        pool_(Pool::open(dir_ ? dir_->url() : std::string("sqlite::memory:"))) {
    run_migrations(pool_);
  }

  // Commits the fixture's transaction first (see tx()).
  const Pool& pool() const {
    settle();
    return pool_;
  }

  // A write transaction for one-shot store calls, opened on first use and committed by the
  // next call of rows(), exec() or pool(), so what it wrote is seen there and no second writer
  // waits for it. Take it anew for every call: a reference kept across those calls dangles.
  Tx& tx() const {
    if (!tx_) tx_.emplace(pool_.write());
    return *tx_;
  }
  // Commits and closes the fixture's transaction, if one is open.
  void settle() const {
    if (!tx_) return;
    std::optional<Tx> open = std::move(tx_);
    tx_.reset();
    open->commit();
  }

  // The rows of a query (see render_rows).
  std::string rows(const std::string& sql) const {
    settle();
    auto lease = pool_.acquire();
    return render_rows(lease.db(), sql);
  }
  // Runs statements; "" when they succeed, else the database's error text.
  std::string exec(const std::string& sql) const {
    settle();
    auto lease = pool_.acquire();
    try {
      lease.db().exec(sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

 private:
  std::unique_ptr<TempDir> dir_;
  Pool pool_;
  mutable std::optional<Tx> tx_;
};

}  // namespace kestrune::storage::testing
