/*
 * Records what a connection runs and runs it again on a plain one. SQLite calls on_statement,
 * which passes the prepared and the expanded text to bound_values; that walks both side by side to
 * recover each parameter's value. The list from ran() then goes to replay, which binds those
 * values to its own cached statements. Errors are thrown as std::runtime_error, except inside the
 * trace callback, which stores the message for ran() to throw.
 */
#include "sql_replay.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace kestrune::bench {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// The end of the quoted text that starts at `at` (a quote doubled stands for one).
std::size_t quoted_end(const std::string& s, std::size_t at) {
  // Returns the position one past the closing quote: for 'it''s' starting at 0, the pair at 3 and
  // 4 is skipped and the result is 7.
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] != '\'') continue;
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      ++i;
    } else {
      return i + 1;
    }
  }
  fail("unterminated text in: " + s);
}

// Expects `end` as quoted_end returns it, so both outer quotes are dropped. After a quote inside
// the text its double is skipped: 'it''s' becomes it's.
std::string unquoted(const std::string& s, std::size_t at, std::size_t end) {
  std::string text;
  for (std::size_t i = at + 1; i + 1 < end; ++i) {
    text += s[i];
    if (s[i] == '\'') ++i;
  }
  return text;
}

// The literal SQLite wrote for a bound value at `at` of `expanded` (NULL, a number, 'text' or
// x'hex'); moves `at` past it.
BoundValue read_literal(const std::string& expanded, std::size_t& at) {
  BoundValue v;
  if (expanded.compare(at, 4, "NULL") == 0) {
    at += 4;
  } else if (expanded[at] == '\'') {
    const std::size_t end = quoted_end(expanded, at);
    v.type = SQLITE_TEXT;
    v.text = unquoted(expanded, at, end);
    at = end;
  } else if (expanded.compare(at, 2, "x'") == 0) {
    const std::size_t end = quoted_end(expanded, at + 1);
    v.type = SQLITE_BLOB;
    // Two digits make one byte, and the loop stops at the closing quote: x'0aff' has end = 7, so i
    // takes 2 and 4 and gives the bytes 0a and ff.
    for (std::size_t i = at + 2; i + 1 < end; i += 2) {
      v.text += static_cast<char>(std::stoi(expanded.substr(i, 2), nullptr, 16));
    }
    at = end;
  } else {
    const char* start = expanded.c_str() + at;
    char* stop = nullptr;
    // The spelling decides the type: 12 is bound again as an integer, 12.0 or 1e3 as a real.
    const std::string number(start, std::strspn(start, "+-0123456789.eE"));
    if (number.find_first_of(".eE") == std::string::npos) {
      v.type = SQLITE_INTEGER;
      v.integer = std::strtoll(start, &stop, 10);
    } else {
      v.type = SQLITE_FLOAT;
      v.real = std::strtod(start, &stop);
    }
    if (stop == start) fail("no bound value at: " + expanded.substr(at));
    at += static_cast<std::size_t>(stop - start);
  }
  return v;
}

}  // namespace

// `s` walks the prepared text and `e` the expanded one; outside parameters both must match byte
// for byte. With "a = ?2 AND b = ?" and "a = 5 AND b = 'x'", 5 goes to values[1], the bare ?
// becomes number 3 and 'x' goes to values[2], while values[0] stays NULL.
std::vector<BoundValue> bound_values(const std::string& sql, const std::string& expanded) {
  std::vector<BoundValue> values;
  std::size_t e = 0;
  std::size_t highest = 0;
  for (std::size_t s = 0; s < sql.size();) {
    // A quoted text is compared whole, so a question mark inside it is not taken for a parameter.
    if (sql[s] == '\'') {
      const std::size_t end = quoted_end(sql, s);
      if (expanded.compare(e, end - s, sql, s, end - s) != 0) fail("texts differ: " + sql);
      e += end - s;
      s = end;
    } else if (sql[s] == '?') {
      std::size_t number = 0;
      const std::size_t digits = ++s;
      while (s < sql.size() && std::isdigit(static_cast<unsigned char>(sql[s])))
        number = number * 10 + (sql[s++] - '0');
      if (s == digits) number = highest + 1;  // a bare ? takes the next number
      highest = std::max(highest, number);
      if (values.size() < number) values.resize(number);
      // A number used twice is read at each place, since `e` has to move past every literal; the
      // later read overwrites the same slot.
      values[number - 1] = read_literal(expanded, e);
    } else {
      if (e >= expanded.size() || expanded[e] != sql[s]) fail("texts differ: " + sql + " / " + expanded);
      ++s;
      ++e;
    }
  }
  if (e != expanded.size()) fail("texts differ at the end: " + sql + " / " + expanded);
  return values;
}

// SQLite keeps the bare `this` pointer, so the connection must outlive this object. A connection
// has one trace callback, and registering another replaces it.
StatementTrace::StatementTrace(sqlite3* db) : db_(db) {
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::on_statement, this);
}

StatementTrace::~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

int StatementTrace::on_statement(unsigned type, void* self, void* statement, void* text) {
  if (type != SQLITE_TRACE_STMT) return 0;
  if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;  // a trigger's
  auto* trace = static_cast<StatementTrace*>(self);
  auto* st = static_cast<sqlite3_stmt*>(statement);
  char* expanded = sqlite3_expanded_sql(st);
  RanStatement ran{sqlite3_sql(st), {}};
  try {
    // sqlite3_expanded_sql can return null. The prepared text then stands in for it: a statement
    // without parameters still lines up with itself, while one with parameters fails in
    // read_literal at the question mark.
    ran.values = bound_values(ran.sql, expanded ? expanded : ran.sql);
    trace->ran_.push_back(std::move(ran));
  } catch (const std::exception& e) {
    trace->failure_ = e.what();  // nothing may be thrown into SQLite
  }
  sqlite3_free(expanded);
  return 0;
}

// A stored failure outlasts clear(), which empties only the list, so after one unread statement
// every later call throws.
const std::vector<RanStatement>& StatementTrace::ran() const {
  if (!failure_.empty()) fail(failure_);
  return ran_;
}

BareConnection::BareConnection(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail("cannot open " + path);
  sqlite3_busy_timeout(db_, 10000);
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA synchronous = FULL");
  exec("PRAGMA foreign_keys = ON");
}

BareConnection::~BareConnection() {
  // sqlite3_close refuses to close a connection that still has prepared statements.
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void BareConnection::exec(const char* sql) { replay({{sql, {}}}, {}); }

sqlite3_stmt* BareConnection::prepared(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
  return cache_.emplace(sql, st).first->second;
}

void BareConnection::replay(const std::vector<RanStatement>& statements,
                            const std::map<std::string, std::string>& replace) {
  for (const auto& ran : statements) {
    sqlite3_stmt* st = prepared(ran.sql);
    for (std::size_t i = 0; i < ran.values.size(); ++i) {
      const auto& v = ran.values[i];
      const int at = static_cast<int>(i + 1);
      if (v.type == SQLITE_INTEGER) {
        sqlite3_bind_int64(st, at, v.integer);
      } else if (v.type == SQLITE_FLOAT) {
        sqlite3_bind_double(st, at, v.real);
      } else if (v.type == SQLITE_TEXT) {
        auto other = replace.find(v.text);
        const std::string& text = other == replace.end() ? v.text : other->second;
        // SQLITE_STATIC makes SQLite keep the pointer without copying. The bytes belong to
        // `statements` or `replace`, which both outlive the stepping, and the bindings are cleared
        // before the call ends.
        sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      } else if (v.type == SQLITE_BLOB) {
        sqlite3_bind_blob(st, at, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(st, at);
      }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
    }
    // Reset and cleared before `rc` is judged, so a failed statement also goes back to the cache
    // ready for use and without pointers into the caller's values.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) fail(ran.sql + ": " + sqlite3_errmsg(db_));
  }
}

}  // namespace kestrune::bench
