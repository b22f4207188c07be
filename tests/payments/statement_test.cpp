/*
 * Checks how bank statement text becomes entries and how an entry gets a reference of its own. A
 * key is derived from account, day, amount text and description; StatementKeys adds a count for
 * repeated lines, so its results depend on the order of the calls. The last test goes through
 * parse_statement, which picks the XML or the MT940 reader and gives either a statement or an
 * error key.
 */
#include "payments/statement.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "entry_print.hpp"

namespace kestrune::payments {
namespace {

using namespace std::chrono;

// The literal pins the hash and the order of its parts: stored references would no longer match if
// either changed.
TEST(StatementEntryKey, WorkedReference) {
  EXPECT_EQ(statement_entry_key("NL12", "2024-01-15", "100.00", "Factuur 2024"), "syn-2c19d90e102b9cd3");
}

TEST(StatementEntryKey, PartsCannotRunTogether) {
  // Simply joined, both begin with NL122024-01-15; the keys must still differ.
  EXPECT_NE(statement_entry_key("NL12", "2024-01-15", "100.00", "Factuur 2024"),
            statement_entry_key("NL1", "22024-01-15", "100.00", "Factuur 2024"));
  EXPECT_NE(statement_entry_key("", "2024-01-15", "1", ""), statement_entry_key("", "2024-01-15", "1.0", ""));
}

TEST(PlainStatementEntry, NoDetailsAndKeyOverEmptyDescription) {
  const auto amount = *core::Decimal::parse("-12.50");
  const StatementEntry e = plain_statement_entry("NL12", 2024y / March / 5, amount);
  EXPECT_EQ(test::show(e), "2024-03-05 -12.50 EUR '' name=- iban=- ref=-");
  EXPECT_EQ(e.bank_ref, statement_entry_key("NL12", "2024-03-05", "-12.50", ""));
}

// The first line keeps the plain bytes (earlier imports stored those); the n-th identical one
// hashes "#n" behind its description.
TEST(StatementKeys, IdenticalLinesGetTheirOwnReferences) {
  StatementKeys keys("NL12");
  const auto amount = *core::Decimal::parse("100.00");
  const auto day = 2024y / January / 15;
  EXPECT_EQ(keys.next(day, amount, "Factuur 2024"), "syn-2c19d90e102b9cd3");
  EXPECT_EQ(keys.next(day, amount, "Factuur 2024"),
            statement_entry_key("NL12", "2024-01-15", "100.00", "Factuur 2024#2"));
  // A different line in between does not reset the count, so the next repeat gets #3.
  EXPECT_EQ(keys.next(day, amount, "Other"), statement_entry_key("NL12", "2024-01-15", "100.00", "Other"));
  EXPECT_EQ(keys.next(day, amount, "Factuur 2024"),
            statement_entry_key("NL12", "2024-01-15", "100.00", "Factuur 2024#3"));
  // 100.0 is another amount text, so another line.
  EXPECT_EQ(keys.next(day, *core::Decimal::parse("100.0"), "Factuur 2024"),
            statement_entry_key("NL12", "2024-01-15", "100.0", "Factuur 2024"));
}

TEST(ParseAmountText, PlainThenScientific) {
  // Nothing is trimmed and a comma is refused; an exponent needs digits on both sides. 1.5E-1 is
  // 1.5 / 10 = 0.15.
  const std::pair<const char*, const char*> cases[] = {
      {"100,", "refused"}, {"100.", "100"},         {".5", "0.5"},        {"-12.50", "-12.50"}, {"+3", "3"},
      {"1e2", "100"},      {"1.5E-1", "0.15"},      {"12,50", "refused"}, {"", "refused"},      {".", "refused"},
      {" 1", "refused"},   {"1.000.50", "refused"}, {"e5", "refused"},    {"1e", "refused"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto d = parse_amount_text(text);
    EXPECT_EQ(d ? d->to_string() : "refused", want);
  }
}

TEST(ParseStatement, DispatchesOnFirstCharacterAfterWhiteSpace) {
  const std::string camt = "<Document><Stmt/></Document>";
  // Leading white space (also Unicode's) before "<" is XML; the reader gets the text unchanged.
  EXPECT_TRUE(parse_statement(" \r\n\t" + camt).statement);
  // An XML statement with no entries succeeds, whereas MT940 text without a transaction is an
  // error.
  EXPECT_EQ(parse_statement(" \r\n\t" + camt).statement->entries.size(), 0u);
  // A byte-order mark is no white space: the text goes to MT940, which finds no transaction.
  EXPECT_EQ(parse_statement("\xEF\xBB\xBF" + camt).error_key, "error.bankimport.malformed");
  EXPECT_EQ(parse_statement("").error_key, "error.bankimport.malformed");
  EXPECT_EQ(parse_statement(" \n ").error_key, "error.bankimport.malformed");
  // The newline is skipped; 240115 is the day as yymmdd, C a credit and so positive, and 1,00 the
  // amount with a decimal comma.
  EXPECT_EQ(test::show(parse_statement("\n:61:240115C1,00\n")),
            (std::vector<std::string>{"2024-01-15 1.00 EUR '' name=- iban=- ref=-"}));
}

}  // namespace
}  // namespace kestrune::payments
