/*
 * Exercises the readers that turn SQLite columns into typed values, by column name and by
 * position. Each expression is selected as a one-row result, read through a row function and
 * compared; failures are caught and compared by their text. The readers fall into two sorts: dates
 * and decimal_or_zero replace unreadable content by a fallback, while text, integer, flag and word
 * raise a storage error on a wrong type or NULL.
 */
#include "storage/row.hpp"

#include <functional>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/api_error.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono;
using core::ApiError;

// Equal to none of the stored dates below, so a fallback cannot pass for a value that was read.
constexpr year_month_day kFallback{year{1970}, January, day{1}};

// One row whose column `v` holds the SQL expression's value.
class Row {
 public:
  // The step has to come before any read, as a statement holds no column values until it stands on
  // a row.
  explicit Row(const std::string& expr) : db_(":memory:"), st_(db_, "SELECT " + expr + " AS v") { st_.executeStep(); }
  // The reference lives no longer than this object. With a temporary, as in *Row("5"), the read
  // must finish within the same full expression.
  const SQLite::Statement& operator*() const { return st_; }

 private:
  // Declared before st_ because the statement is prepared on it; destruction runs in reverse, so
  // the statement goes before its connection.
  SQLite::Database db_;
  SQLite::Statement st_;
};

// Exceptions other than ApiError pass through and fail the test.
std::string storage_text(const std::function<void()>& read) {
  try {
    read();
  } catch (const ApiError& e) {
    return e.kind() == ApiError::Kind::Storage ? e.text() : "other ApiError";
  }
  return "no error";
}

TEST(RowTest, TextIsExactAndOptionalTextKeepsEmpty) {
  EXPECT_EQ(row::text(*Row("' Ab '"), "v"), " Ab ");
  EXPECT_EQ(row::text(*Row("'caf\xc3\xa9'"), "v"), "caf\xc3\xa9");
  EXPECT_EQ(row::optional_text(*Row("NULL"), "v"), std::nullopt);
  EXPECT_EQ(row::optional_text(*Row("''"), "v"), std::optional<std::string>(""));
}

TEST(RowTest, IntegersAndFlags) {
  // The lowest 64-bit value would not survive a detour through a narrower type.
  EXPECT_EQ(row::integer(*Row("-9223372036854775808"), "v"), INT64_MIN);
  for (const auto& [expr, expected] :
       std::vector<std::pair<std::string, bool>>{{"0", false}, {"1", true}, {"2", true}, {"-1", true}}) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(row::flag(*Row(expr), "v"), expected);
  }
}

TEST(RowTest, WordsGoThroughTheirReader) {
  enum class Kind { invoice, quote };
  // Unknown words become invoice here, so the error for NULL below shows that the reader is not
  // even called.
  auto parse = [](std::string_view w) { return w == "quote" ? Kind::quote : Kind::invoice; };
  EXPECT_EQ(row::word(*Row("'quote'"), "v", parse), Kind::quote);
  EXPECT_EQ(row::word(*Row("' quote'"), "v", parse), Kind::invoice);  // the word untrimmed
  EXPECT_EQ(storage_text([&] { row::word(*Row("NULL"), "v", parse); }), "column v holds no text");
}

TEST(RowTest, DatesAreTrimmedAndFallBack) {
  struct Case {
    const char* name;
    const char* expr;
    std::optional<year_month_day> expected;
  };
  // Only NULL reads as absent; an empty text takes the fallback. Trimming covers tab and newline
  // too, but whatever follows the day makes the text unreadable. 2024-02-29 exists in a leap year,
  // 2023-02-29 does not.
  const Case cases[] = {
      {"trimmed", "' 2024-02-29 '", year_month_day{year{2024}, February, day{29}}},
      {"tab and newline", "char(9) || '2025-01-31' || char(10)", year_month_day{year{2025}, January, day{31}}},
      {"day first", "'01-03-2024'", kFallback},
      {"impossible day", "'2023-02-29'", kFallback},
      {"trailing text", "'2024-01-01x'", kFallback},
      {"time after the day", "'2024-01-01 10:00'", kFallback},
      {"empty", "''", kFallback},
      {"null", "NULL", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row::optional_date(*Row(c.expr), "v", kFallback), c.expected);
    // The NULL case has no plain date to compare, so only the optional reader is tried on it.
    if (c.expected) {
      EXPECT_EQ(row::date(*Row(c.expr), "v", kFallback), *c.expected);
    }
  }
}

TEST(RowTest, DecimalOrZero) {
  struct Case {
    const char* name;
    const char* stored;
    const char* expected;
  };
  // Scale is kept, so 15.50 does not shrink to 15.5, and an exponent is worked out: 1.5e1 gives
  // 15. Unreadable text, a decimal comma included, becomes 0 without an error.
  const Case cases[] = {
      {"plain keeps its scale", " 15.50 ", "15.50"},
      {"negative", "-2.5", "-2.5"},
      {"scientific", "1.5e1", "15"},
      {"scientific capital", "2E1", "20"},
      {"empty", "", "0"},
      {"blanks", "  ", "0"},
      {"decimal comma", "15,50", "0"},
      {"letters", "abc", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row::decimal_or_zero(c.stored).to_string(), c.expected);
  }
  EXPECT_EQ(row::decimal(*Row("'15.50'"), "v").to_string(), "15.50");
}

TEST(RowTest, BrokenInvariantsAreStorageErrors) {
  EXPECT_EQ(storage_text([] { row::text(*Row("NULL"), "v"); }), "column v holds no text");
  // SQLite would convert 5 to text on request; the reader checks the stored type instead, and
  // likewise refuses '5' as an integer.
  EXPECT_EQ(storage_text([] { row::text(*Row("5"), "v"); }), "column v holds no text");
  EXPECT_EQ(storage_text([] { row::integer(*Row("'5'"), "v"); }), "column v holds no integer");
  EXPECT_EQ(storage_text([] { row::flag(*Row("NULL"), "v"); }), "column v holds no integer");
  EXPECT_EQ(storage_text([] { row::text(*Row("'x'"), "missing"); }), "no column missing in the row");
}

// Readings by position go to SQLite's own handle of a cached statement where the lease could
// tell it, else through SQLiteCpp (here: a text with more after its statement); both read
// alike, and a value read into one from the row before replaces it.
TEST(RowTest, ByPositionReadsAlikeWithOrWithoutTheHandle) {
  auto pool = Pool::open("sqlite::memory:");
  auto lease = pool.acquire();
  const struct {
    const char* sql;
    bool handle;
  } forms[] = {
      {"SELECT ' Ab ', NULL, '', 7", true},
      {"SELECT ' Ab ', NULL, '', 7; -- and a remark", false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.sql);
    auto st = lease.statement(form.sql);
    EXPECT_EQ(st.handle() != nullptr, form.handle);
    // Before the first step there is no row, so even a valid position counts as a missing column.
    EXPECT_EQ(storage_text([&] { row::text(row::Row(st), {0, "a"}); }), "no column a in the row");
    ASSERT_TRUE(st.executeStep());
    const row::Row r(st);
    EXPECT_EQ(row::text(r, {0, "a"}), " Ab ");
    EXPECT_EQ(row::optional_text(r, {1, "b"}), std::nullopt);
    EXPECT_EQ(row::optional_text(r, {2, "c"}), std::optional<std::string>(""));
    EXPECT_EQ(row::integer(r, {3, "d"}), 7);

    // Reusing one string across rows must leave nothing of the longer old value behind.
    std::string into = "a longer text from the row before";
    row::read_text(r, {0, "a"}, into);
    EXPECT_EQ(into, " Ab ");
    // Goes from a value to empty and then to absent, so both transitions are covered on the same
    // variable.
    std::optional<std::string> maybe = "before";
    row::read_optional_text(r, {2, "c"}, maybe);
    EXPECT_EQ(maybe, std::optional<std::string>(""));
    row::read_optional_text(r, {1, "b"}, maybe);
    EXPECT_EQ(maybe, std::nullopt);

    EXPECT_EQ(storage_text([&] { row::text(r, {1, "b"}); }), "column b holds no text");
    EXPECT_EQ(storage_text([&] { row::text(r, {3, "d"}); }), "column d holds no text");
    EXPECT_EQ(storage_text([&] { row::integer(r, {0, "a"}); }), "column a holds no integer");
    // Positions count from 0, so 4 lies just past the last of the four columns.
    EXPECT_EQ(storage_text([&] { row::text(r, {4, "e"}); }), "no column e in the row");
  }
}

// A text in use gets a statement of its own (a store re-entered while it steps): each reads
// its own row by position.
TEST(RowTest, NestedStatementsOfOneTextReadTheirOwnRows) {
  auto pool = Pool::open("sqlite::memory:");
  auto tx = pool.read();
  constexpr const char* kEcho = "SELECT ?1";
  auto outer = tx.statement(kEcho);
  outer.bind(1, "outer");
  ASSERT_TRUE(outer.executeStep());
  // The outer statement still stands on its row. If both shared one statement, binding and
  // stepping here would change what outer reads.
  auto inner = tx.statement(kEcho);
  inner.bind(1, "inner");
  ASSERT_TRUE(inner.executeStep());
  ASSERT_NE(outer.handle(), nullptr);
  ASSERT_NE(inner.handle(), nullptr);
  EXPECT_EQ(row::text(row::Row(inner), {0, "v"}), "inner");
  EXPECT_EQ(row::text(row::Row(outer), {0, "v"}), "outer");
}

}  // namespace
}  // namespace kestrune::storage
