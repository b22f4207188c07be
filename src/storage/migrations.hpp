// Schema migrations: the ordered scripts compiled into the program, applied at start-up to
// the ones not yet recorded in schema_migrations. Each migration's statements and its record
// row run in one transaction, so a failing migration leaves no trace and runs again whole at
// the next start.
//
// A rule for every migration: no deferred foreign key (DEFERRABLE INITIALLY DEFERRED) and
// nothing that rolls back a whole transaction (ON CONFLICT ROLLBACK, INSERT OR ROLLBACK,
// RAISE(ROLLBACK, ...)). Writers share one transaction per commit group, each in a savepoint
// of its own (rules 6 and 7 of pool.hpp): a deferred key is checked only at the group's
// COMMIT, where one writer's broken key would fail every writer of the group, and a rollback
// of the transaction takes every writer before it along. tests/storage/migrations_test.cpp
// holds the scripts to it.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct Migration {
  std::string_view id;   // "001_initial": three digits, "_", lower-case words
  std::string_view sql;  // the script; see schema.cpp for the shape it keeps
};

// The 28 migrations in the order of application.
std::span<const Migration> migrations();

// Why start-up stops: what() is "migratie mislukt: " followed by the cause.
class MigrationError : public std::runtime_error {
 public:
  explicit MigrationError(const std::string& cause) : std::runtime_error("migratie mislukt: " + cause) {}
};

// Applies every migration of `list` (default: migrations()) that schema_migrations does not
// record yet, in list order. A failing statement is logged at error as
// "Migration '<id>' FAILED: <database error>\n  statement: <first 200 characters>".
// Throws MigrationError when schema_migrations cannot be created or read, or a migration fails.
void run_migrations(const Pool& pool);
void run_migrations(const Pool& pool, std::span<const Migration> list);

// Cuts a script into statements. Whole-line "--" comments are left out; a line whose last
// character is ";" ends a statement, except inside a trigger body (from a line that is "BEGIN"
// or ends in " BEGIN", to a line that is "END;", letters in any case). Each statement is its
// source lines, each followed by "\n"; an unfinished last statement is kept. Never fails.
std::vector<std::string> split_sql_statements(std::string_view script);

}  // namespace kestrune::storage
