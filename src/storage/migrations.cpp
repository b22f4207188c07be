/*
 * Brings a database up to date: makes sure schema_migrations exists, reads the ids it holds, and
 * runs each script of the list whose id is not among them. A script is cut into statements line by
 * line, and these run one by one in a single write transaction that also inserts the id. The first
 * failure ends the run as a MigrationError: migrations committed before it stay, later ones are
 * not tried.
 */
#include "storage/migrations.hpp"

#include <set>

#include <SQLiteCpp/Statement.h>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "storage/log.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT "
    "(datetime('now')))";
constexpr const char* kSelectApplied = "SELECT id FROM schema_migrations";
constexpr const char* kRecord = "INSERT OR IGNORE INTO schema_migrations (id) VALUES (?1)";

constexpr std::size_t kLoggedStatementChars = 200;

// Length of the UTF-8 sequence that starts with `lead`; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) and 0xF8 upward count as 1, so a walk over malformed text
  // still moves on.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The first `n` characters (code points) of a text; never cuts a character in two.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    pos += sequence_length(static_cast<unsigned char>(text[pos]));
  }
  // A sequence cut short at the end carries pos too far: a lone 0xE2 as the fifth and last byte
  // moves it from 4 to 7, and min brings it back to 5.
  return text.substr(0, std::min(pos, text.size()));
}

// The lease ends on return, so no reader's connection is held when apply() asks for the write turn
// (rule 1 of pool.hpp).
std::set<std::string> applied_ids(const Pool& pool) {
  std::set<std::string> ids;
  auto lease = pool.acquire();
  SQLite::Statement select(lease.db(), kSelectApplied);
  while (select.executeStep()) ids.insert(select.getColumn(0).getString());
  return ids;
}

void apply(const Pool& pool, const Migration& migration) {
  auto tx = pool.write();
  for (const auto& text : split_sql_statements(migration.sql)) {
    const std::string_view statement = core::trim_white_space(text);
    if (statement.empty()) continue;
    try {
      tx.db().exec(std::string(statement));
    } catch (const std::exception& e) {
      storage_log()->error("Migration '{}' FAILED: {}\n  statement: {}", migration.id, e.what(),
                           first_chars(statement, kLoggedStatementChars));
      // Leaving here destroys tx uncommitted, which undoes the statements already run.
      throw MigrationError(std::string(migration.id) + ": " + e.what());
    }
  }
  SQLite::Statement record(tx.db(), kRecord);
  record.bind(1, std::string(migration.id));
  record.exec();
  tx.commit();
}

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool in_trigger = false;

  while (!script.empty()) {
    const auto lf = script.find('\n');
    std::string_view line = script.substr(0, lf);
    script = lf == std::string_view::npos ? std::string_view{} : script.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    const std::string_view t = core::trim_white_space(line);
    // Skipped before anything is appended, so a comment line also vanishes from the middle of a
    // statement, and a ";" at its end cuts nothing.
    if (t.starts_with("--")) continue;
    current.append(line);
    current.push_back('\n');
    // Blank lines stay in the text, but t.back() below needs at least one character.
    if (t.empty()) continue;

    const std::string u = core::ascii_upper(t);
    // The lines "CREATE TRIGGER x ... BEGIN", "DELETE FROM t;" and "END;" thus come out as one
    // statement, not three.
    if (in_trigger) {
      if (u == "END;") {
        statements.push_back(std::move(current));
        current.clear();
        in_trigger = false;
      }
    } else if (u == "BEGIN" || u.ends_with(" BEGIN")) {
      in_trigger = true;
    } else if (t.back() == ';') {
      statements.push_back(std::move(current));
      current.clear();
    }
  }
  if (!core::trim_white_space(current).empty()) statements.push_back(std::move(current));
  return statements;
}

void run_migrations(const Pool& pool) { run_migrations(pool, migrations()); }

void run_migrations(const Pool& pool, std::span<const Migration> list) {
  std::set<std::string> applied;
  try {
    pool.acquire().db().exec(kCreateTable);
    applied = applied_ids(pool);
  } catch (const std::exception& e) {
    throw MigrationError(storage_error(e).text());
  }
  for (const auto& migration : list) {
    // The set is not extended in this loop, so ids within a list must be unique.
    if (applied.contains(std::string(migration.id))) continue;
    try {
      apply(pool, migration);
    } catch (const MigrationError&) {
      // Already names the migration and the cause; wrapping it again would double the prefix. The
      // handler below takes what fails around the statements, such as opening the transaction or
      // its commit.
      throw;
    } catch (const std::exception& e) {
      throw MigrationError(std::string(migration.id) + ": " + storage_error(e).text());
    }
  }
}

}  // namespace kestrune::storage
