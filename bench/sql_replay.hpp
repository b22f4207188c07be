// The SQL statements one connection ran, captured with SQLite's statement trace (the text as
// prepared, and the values bound, read back from the expanded text), and replayed on a bare
// connection of the same file: an anchor that runs exactly what the code under test ran, with
// none of its code around it. Statements that triggers run are left out, since the replayed
// ones fire them again.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::bench {

// A value bound to a parameter: SQL NULL, an integer, a real, text or a blob (bytes in `text`).
struct BoundValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct RanStatement {
  std::string sql;                 // as prepared, with its parameters
  std::vector<BoundValue> values;  // by parameter number, from 1
};

// The values bound to the parameters of `sql` (?, ?NNN), read from `expanded`, the text
// SQLite made by putting each value in the parameter's place. Throws std::runtime_error when
// the two texts do not line up.
std::vector<BoundValue> bound_values(const std::string& sql, const std::string& expanded);

// Records every statement that runs on `db` while it lives.
class StatementTrace {
 public:
  explicit StatementTrace(sqlite3* db);
  ~StatementTrace();
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  // What ran so far; throws std::runtime_error when a statement's values did not read.
  const std::vector<RanStatement>& ran() const;
  void clear() { ran_.clear(); }

 private:
  static int on_statement(unsigned type, void* self, void* statement, void* text);
  sqlite3* db_;
  std::vector<RanStatement> ran_;
  std::string failure_;
};

// A bare connection opened as the server opens its own on a file (WAL, synchronous FULL,
// foreign keys, 10 s busy timeout), through SQLite's default VFS.
class BareConnection {
 public:
  explicit BareConnection(const std::string& path);
  ~BareConnection();
  BareConnection(const BareConnection&) = delete;
  BareConnection& operator=(const BareConnection&) = delete;

  sqlite3* handle() const { return db_; }
  // Runs `sql` (no parameters, rows dropped) through a statement prepared once; throws
  // std::runtime_error when it fails.
  void exec(const char* sql);
  // Runs `statements` one after the other through statements prepared once per text, each
  // value that equals a key of `replace` (text only) bound as the mapped value instead, and
  // every column of every row read as text. Throws std::runtime_error when one fails.
  void replay(const std::vector<RanStatement>& statements, const std::map<std::string, std::string>& replace);

 private:
  sqlite3_stmt* prepared(const std::string& sql);
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace kestrune::bench
