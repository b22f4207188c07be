/*
 * Checks how match_bank_entry scores a bank line against open invoices, and how match_text_key
 * reduces text to a form that can be compared. Small builders make the inputs and show() turns
 * suggestions into lines, so that order, score and reasons are checked in one comparison. The
 * expected scores add up from 60 for the invoice number, 30 for the exact amount or 18 for a close
 * one, 20 for the IBAN and 10 for the name, with 100 as the highest.
 */
#include "payments/matching.hpp"

#include <gtest/gtest.h>

namespace kestrune::payments {
namespace {

// The text must parse, because the result is dereferenced without a check.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

// Date and currency are left at their defaults, so no expected score here may rest on them.
StatementEntry line(const char* amount, std::string description, std::optional<std::string> ref = std::nullopt,
                    std::optional<std::string> iban = std::nullopt, std::optional<std::string> name = std::nullopt) {
  StatementEntry e;
  e.amount = dec(amount);
  e.description = std::move(description);
  e.structured_ref = std::move(ref);
  e.counterparty_iban = std::move(iban);
  e.counterparty_name = std::move(name);
  return e;
}

// The braces fill OpenInvoice by position and several neighbours are strings, so a swapped pair
// would compile and only show as wrong matches.
OpenInvoice invoice(std::string id, std::string number, const char* outstanding,
                    std::optional<std::string> iban = std::nullopt, std::optional<std::string> name = std::nullopt) {
  return {id, std::move(number), std::move(iban), std::move(name), dec(outstanding)};
}

// "id score reason,reason" per suggestion, best first.
std::vector<std::string> show(const std::vector<MatchSuggestion>& out) {
  std::vector<std::string> lines;
  for (const auto& s : out) {
    std::string reasons;
    for (const auto& r : s.reasons) reasons += (reasons.empty() ? "" : ",") + r;
    lines.push_back(s.invoice_id + " " + std::to_string(s.score) + " " + reasons);
  }
  return lines;
}

using Lines = std::vector<std::string>;

// A key can be longer than a plain lower-casing suggests: İ becomes i and a combining dot, and the
// dot stays. Text made only of separators gives an empty key.
TEST(MatchTextKey, KeepsLettersAndDigitsLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"INV-2024/001", "inv2024001"},
      {"NL12 BANK 0123", "nl12bank0123"},
      {"Éé.Ü", "ééü"},
      {"ΟΔΟΣ", "οδοσ"},  // each character alone: no final sigma
      {"\xC4\xB0"
       "X",
       "i\xCC\x87x"},  // İ lower-cases to two characters
      {"½²Ⅻ", "½²ⅻ"},  // numbers of every kind count
      {" -/.,\xC2\xA0", ""},
      {"", ""},
      {"a\xFF"
       "b",
       "ab"},  // a byte that is no character is dropped
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(match_text_key(text), want);
  }
}

// A suggestion needs 30 points: an exact amount alone is enough, but a close one with the name is
// 18 + 10 = 28 and is not. Close means at most two cents either way, so 99.98 and 100.02 match 100
// and 99.97 does not. The number is sought in description and reference joined: "Factuur 2024" and
// "001" give factuur2024001, which holds 2024001. Empty number and IBAN keys match nothing. With
// every sign present, 60 + 30 + 20 + 10 = 120 is cut to 100.
TEST(MatchBankEntry, Signs) {
  const struct {
    const char* name;
    StatementEntry line;
    OpenInvoice invoice;
    const char* want;  // "" when not suggested
  } cases[] = {
      {"number_and_exact_amount", line("121.00", "Betaling factuur 2024-001"), invoice("a", "2024-001", "121.00"),
       "a 90 invoice_number,amount_exact"},
      {"longer_number_no_points", line("121.00", "Betaling factuur 2024-001"), invoice("a", "2024-0011", "5"), ""},
      {"shorter_number_is_substring", line("121.00", "Betaling factuur 2024-001"), invoice("a", "2024-00", "5"),
       "a 60 invoice_number"},
      {"number_across_description_and_ref", line("5", "Factuur 2024", "001"), invoice("a", "2024-001", "9"),
       "a 60 invoice_number"},
      {"empty_number_key", line("5", "Factuur"), invoice("a", "--", "9"), ""},
      {"exact_amount_other_scale", line("100.0", ""), invoice("a", "X1", "100.00"), "a 30 amount_exact"},
      {"close_amount_alone", line("99.98", ""), invoice("a", "X1", "100.00"), ""},
      {"close_amount_and_iban", line("99.98", "", std::nullopt, "NL12 BANK 0123 4567 89"),
       invoice("a", "X1", "100.00", "nl12bank0123456789"), "a 38 amount_close,iban"},
      {"close_amount_above", line("100.02", "", std::nullopt, "NL12"), invoice("a", "X1", "100", "NL12"),
       "a 38 amount_close,iban"},
      {"three_cents_off", line("99.97", "", std::nullopt, "NL12"), invoice("a", "X1", "100.00", "NL12"), ""},
      {"iban_and_name", line("1", "", std::nullopt, "NL12", "J. JANSEN EN ZN"),
       invoice("a", "X1", "500", "NL12", " Jansen "), "a 30 iban,name"},
      {"close_and_name_not_enough", line("99.99", "", std::nullopt, std::nullopt, "Jansen"),
       invoice("a", "X1", "100", std::nullopt, "Jansen"), ""},
      {"iban_only_on_one_side", line("99.99", "", std::nullopt, "NL12"), invoice("a", "X1", "100"), ""},
      {"empty_relation_iban_key", line("99.99", "", std::nullopt, " "), invoice("a", "X1", "100", "-"), ""},
      {"three_letter_name", line("1", "", std::nullopt, "NL12", "BOS BV"), invoice("a", "X1", "500", "NL12", "Bos"),
       "a 30 iban,name"},
      {"two_byte_name", line("1", "", std::nullopt, "NL12", "Bo Bakker"), invoice("a", "X1", "500", "NL12", "Bo"), ""},
      {"punctuation_kept_in_names", line("1", "", std::nullopt, "NL12", "J Jansen"),
       invoice("a", "X1", "500", "NL12", "J. Jansen"), ""},
      {"unicode_names_lower_cased", line("1", "", std::nullopt, "NL12", "ÉCOLE DUPONT"),
       invoice("a", "X1", "500", "NL12", "École"), "a 30 iban,name"},
      {"everything_capped", line("121.00", "2024-001", std::nullopt, "NL12", "Jansen BV"),
       invoice("a", "2024-001", "121", "NL12", "jansen"), "a 100 invoice_number,amount_exact,iban,name"},
      {"extreme_amounts_are_not_close", line("79228162514264337593543950335", ""),
       invoice("a", "X1", "-79228162514264337593543950335"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty want becomes an empty list, since a list with one empty line would never equal the
    // result.
    const Lines want = *c.want ? Lines{c.want} : Lines{};
    EXPECT_EQ(show(match_bank_entry(c.line, {&c.invoice, 1})), want);
  }
}

// The text holds the invoice number, worth 60 points by itself, so only the amount's sign can
// empty the result. Zero does not count as received.
TEST(MatchBankEntry, OnlyMoneyReceived) {
  const std::vector<OpenInvoice> invoices = {invoice("a", "2024-001", "121.00")};
  EXPECT_TRUE(match_bank_entry(line("-121.00", "2024-001"), invoices).empty());
  EXPECT_TRUE(match_bank_entry(line("0.00", "2024-001"), invoices).empty());
}

// The last invoice comes out first, with 60 for 2024 being inside factuur2024001 and 18 for being
// one cent off. The two with 60 points must not change places, and an invoice without any sign is
// left out instead of listed with 0.
TEST(MatchBankEntry, BestFirstTiesKeepListOrder) {
  const std::vector<OpenInvoice> invoices = {
      invoice("first60", "2024-001", "500"),
      invoice("none", "2023-999", "7"),
      invoice("second60", "001", "500"),
      invoice("with78", "2024", "100.01"),
  };
  const auto out = match_bank_entry(line("100.00", "Factuur 2024-001"), invoices);
  EXPECT_EQ(show(out), (Lines{"with78 78 invoice_number,amount_close", "first60 60 invoice_number",
                              "second60 60 invoice_number"}));
  // show() does not print the number, so it is checked separately.
  EXPECT_EQ(out[0].number, "2024");
}

}  // namespace
}  // namespace kestrune::payments
