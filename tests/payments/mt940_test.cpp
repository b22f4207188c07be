/*
 * Runs parse_mt940 over bank statement texts written inline and compares the statement or error it
 * returns with literal results. Two table-driven suites put one value at a time into a small fixed
 * statement, one for :61: values and one for :86: values; the plain tests feed whole texts to
 * check how lines are split, paired and joined. Entries are mostly compared as one string each,
 * made by test::show. References are compared with statement_entry_key called on the expected
 * parts, or with fixed literals where the stored form itself must stay as it is. The tests share
 * no changing state and can run in any order.
 */
#include "payments/mt940.hpp"

#include <gtest/gtest.h>

#include "entry_print.hpp"

namespace kestrune::payments {
namespace {

using Lines = std::vector<std::string>;

// What test::show gives, as its single line, for a text without a transaction, so errors and
// entries can be compared through the same call.
const std::string kMalformed = "error.bankimport.malformed";

// A :61: value -> "booked-on amount", or "left out".
struct TransactionCase {
  // Becomes part of the gtest test name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  // Placed between ":61:" and a line feed: value date YYMMDD, optional entry date MMDD, mark (C,
  // D, RC or RD), optional funds code letter, amount. What follows the amount does not show in the
  // result. "CR100," is thus a credit with funds code R, while "RC25,5" is a reversed credit and
  // negative.
  const char* value;
  // The amount carries its sign and keeps its decimals as written: "D25,5" gives -25.5, "C100,00"
  // gives 100.00 and "100," gives 100. A debit of zero has no minus sign.
  const char* want;
};

class Mt940Transaction : public testing::TestWithParam<TransactionCase> {};

// The fixed line of 2024-03-01 behind the tested one makes the number of entries tell the outcome:
// two when the tested value was read, one when it was left out.
TEST_P(Mt940Transaction, ReadsDateAndAmount) {
  const auto r = parse_mt940(std::string(":25:NL12\n:61:") + GetParam().value + "\n:61:240301C1,00\n");
  ASSERT_TRUE(r.statement);
  const auto& entries = r.statement->entries;
  // The line after it is read whatever becomes of this one.
  ASSERT_FALSE(entries.empty());
  // No row of the table expects 2024-03-01, so this proves that the last entry is the fixed line
  // and not the tested one.
  EXPECT_EQ(core::format_date(entries.back().booked_on), "2024-03-01");
  if (entries.size() == 1) {
    // A row that expects a date and amount fails here when its line was dropped, and the message
    // prints what it wanted.
    EXPECT_EQ(std::string("left out"), GetParam().want);
  } else {
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(core::format_date(entries[0].booked_on) + " " + entries[0].amount.to_string(), GetParam().want);
  }
}

// The booking date is the entry date if there is a valid one, else the value date. Worked case
// "2412310102": the value date is 2024-12-31 and the candidates are 2 January of 2023, 2024 and
// 2025; the last is only 2 days away, so 2025-01-02 is taken. In "2407020101" both 2024-01-01 and
// 2025-01-01 lie 183 days from 2024-07-02, and the value date's own year wins. An impossible entry
// date such as 0230 does not drop the line, but an impossible value date does.
const TransactionCase kTransactions[] = {
    {"entry_date_and_scale", "2401150115C100,00NTRFNONREF", "2024-01-15 100.00"},
    {"no_entry_date", "240115C1,00", "2024-01-15 1.00"},
    {"debit_with_funds_code", "240115D25,5NMSC", "2024-01-15 -25.5"},
    {"reversed_credit_is_debit", "240115RC25,5", "2024-01-15 -25.5"},
    {"reversed_debit_is_credit", "240115RD25,5", "2024-01-15 25.5"},
    {"funds_code_skipped", "240115CR100,NTRF", "2024-01-15 100"},
    {"point_as_decimal_mark", "240115C7.25", "2024-01-15 7.25"},
    {"plus_sign_in_year", "+40115C1,00", "2004-01-15 1.00"},
    {"zero_debit", "240115D0,00", "2024-01-15 0.00"},

    // entry year: the valid date nearest the value date, among its year -1, 0 and +1
    {"entry_in_previous_year", "2401021231C5,00", "2023-12-31 5.00"},
    {"entry_in_next_year", "2412310102C5,00", "2025-01-02 5.00"},
    {"entry_same_day", "2412311231C5,00", "2024-12-31 5.00"},
    {"entry_earlier_same_year", "2407020701C5,00", "2024-07-01 5.00"},
    {"tie_keeps_own_year", "2407020101C5,00", "2024-01-01 5.00"},
    {"leap_day_only_in_previous_year", "2503010229C5,00", "2024-02-29 5.00"},
    {"no_valid_entry_date", "2401020230C5,00", "2024-01-02 5.00"},
    {"entry_month_13", "2401021301C5,00", "2024-01-02 5.00"},

    // layout broken: the line and its details are left out
    {"month_13", "241315C1,00", "left out"},
    {"no_such_day", "240230C1,00", "left out"},
    {"only_six_bytes", "240115", "left out"},
    {"ends_after_entry_date", "2401150115", "left out"},
    {"mark_x", "240115X1,00", "left out"},
    {"lower_case_mark", "240115c1,00", "left out"},
    {"r_without_c_or_d", "240115R1,00", "left out"},
    {"digits_not_four", "24011501C1,00", "left out"},
    {"two_decimal_marks", "240115C1.000,50", "left out"},
    {"no_amount", "240115CNTRF", "left out"},
    {"letters_in_date", "24O115C1,00", "left out"},
    {"minus_sign_in_month", "24-115C1,00", "left out"},
    {"multibyte_after_date",
     "240115\xC3\xA9"
     "1,00",
     "left out"},
};

INSTANTIATE_TEST_SUITE_P(Values, Mt940Transaction, testing::ValuesIn(kTransactions),
                         [](const auto& info) { return std::string(info.param.name); });

// A :86: value -> the entry as test::show renders it (date and amount fixed), and the
// description its synthetic reference is hashed over: the one earlier versions read, which
// cut the details at every "/", so that statements imported before keep their references.
struct DetailsCase {
  const char* name;
  // May hold line feeds, which make continuation lines. Details that begin with a code, leading
  // blanks aside, are joined with nothing between the lines, other texts with one blank:
  // "2024-\n001" becomes "2024-001" in the first case and "2024- 001" in the second.
  const char* details;
  // Follows the fixed "2024-01-15 1.00 EUR " in the rendered entry. A bare - stands for a field
  // without a value, whereas '' is a description that is present but empty.
  const char* want;         // description, name, IBAN and reference
  // Left null, the reference must match a hash over the description that was read. A row whose
  // payment text holds a slash needs it set: "/REMI/Factuur 2024/001/" reads as "Factuur 2024/001"
  // but is hashed as "Factuur 2024".
  const char* hashed = {};  // the description of the reference when it is not the one read
};

class Mt940Details : public testing::TestWithParam<DetailsCase> {};

TEST_P(Mt940Details, ReadsDescriptionAndParty) {
  // The :62F: line ends the details. Without it the "-}" line, which is no tag, would be joined to
  // them and show up in the description.
  const auto r =
      parse_mt940(std::string(":25:NL12\n:61:240115C1,00\n:86:") + GetParam().details + "\n:62F:C240115EUR1,00\n-}");
  // Stops the test before the index below when nothing was read.
  ASSERT_EQ(test::show(r).size(), 1u);
  EXPECT_EQ(test::show(r)[0], std::string("2024-01-15 1.00 EUR ") + GetParam().want);
  const StatementEntry& e = r.statement->entries[0];
  // Account, date and amount are the same for every row, so the description is the only part of
  // the key that varies here.
  EXPECT_EQ(e.bank_ref,
            statement_entry_key("NL12", "2024-01-15", "1.00", GetParam().hashed ? GetParam().hashed : e.description));
}

// A value runs to the next known code, not to the next slash, and a repeated code replaces the
// earlier value. Without a /REMI/ code the whole text is the description, even when other codes in
// it were read. /CNTP/ holds IBAN, BIC and name by position, and in the row that also has /NAME/
// its IBAN is not used either. The number after STRD/CUR is both description and reference, unless
// /EREF/ gives a reference of its own; "notprovided" in either spelling counts as none.
const DetailsCase kDetails[] = {
    {"structured", "/REMI/Factuur 2024-001/NAME/J Jansen/IBAN/NL12 BANK 0123 4567 89",
     "'Factuur 2024-001' name='J Jansen' iban='NL12 BANK 0123 4567 89' ref=-"},
    {"all_keys", "/TRTP/SEPA OVERBOEKING/IBAN/NL12X/NAME/J/REMI/Fact/EREF/E-1",
     "'Fact' name='J' iban='NL12X' ref='E-1'"},
    {"structured_split_glued", "/REMI/Factuur 2024-\n001", "'Factuur 2024-001' name=- iban=- ref=-"},
    {"unstructured_split_spaced", "Factuur 2024-\n001", "'Factuur 2024- 001' name=- iban=- ref=-"},
    {"unstructured_trimmed", "  Betaling huur \n", "'Betaling huur' name=- iban=- ref=-"},
    {"unstructured_with_slashes", "Factuur 2024/001 t/m 31-03", "'Factuur 2024/001 t/m 31-03' name=- iban=- ref=-"},
    {"leading_space_still_structured", "  /REMI/ huur ", "'huur' name=- iban=- ref=-"},
    {"eref_not_provided", "/EREF/notProvided", "'/EREF/notProvided' name=- iban=- ref=-"},
    {"blank_name", "/NAME/ /IBAN/X", "'/NAME/ /IBAN/X' name=- iban='X' ref=-"},
    {"empty_value_then_next_key", "/NAME//IBAN/X", "'/NAME//IBAN/X' name=- iban='X' ref=-"},
    {"later_key_wins", "/REMI/a/REMI/b", "'b' name=- iban=- ref=-"},
    {"empty_remi_stands", "/REMI/ /NAME/x", "'' name='x' iban=- ref=-"},
    {"closing_slash_closes_an_empty_text", "/REMI/", "'' name=- iban=- ref=-", "/REMI/"},
    {"lower_case_not_a_key", "/remi/x", "'/remi/x' name=- iban=- ref=-"},
    {"seven_letters_not_a_key", "/REMITTA/x/NAME/y", "'/REMITTA/x/NAME/y' name='y' iban=- ref=-"},
    {"key_without_value", "/REMI", "'/REMI' name=- iban=- ref=-"},
    {"empty", "", "'' name=- iban=- ref=-"},

    // payment texts keep their slashes; a "/" at the end closes the value
    {"slash_in_text", "/REMI/Factuur 2024/001/", "'Factuur 2024/001' name=- iban=- ref=-", "Factuur 2024"},
    {"t_m_before_next_code", "/REMI/KostenPeriode 01-01-2013 t/m 31-03-2013/ISDT/2013-04-01",
     "'KostenPeriode 01-01-2013 t/m 31-03-2013' name=- iban=- ref=-", "KostenPeriode 01-01-2013 t"},
    {"unknown_code_is_text", "/REMI/a/XYZ/b/NAME/c", "'a/XYZ/b' name='c' iban=- ref=-", "a"},

    // ING: positional counterparty, payment text after USTD or STRD/CUR
    {"ing_counterparty_and_text",
     "/EREF/20261217-4711//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De Vries BV///REMI/USTD//Factuur 2026-0002 "
     "rest/",
     "'Factuur 2026-0002 rest' name='Bakkerij De Vries BV' iban='NL20INGB0001234567' ref='20261217-4711'", "USTD"},
    {"ing_payment_reference",
     "/EREF/NOTPROVIDED//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De Vries BV///REMI/STRD/CUR/9001123412341234/",
     "'9001123412341234' name='Bakkerij De Vries BV' iban='NL20INGB0001234567' ref='9001123412341234'", "STRD"},
    {"ing_end_to_end_before_payment_reference", "/EREF/E-9//REMI/STRD/CUR/9001123412341234/",
     "'9001123412341234' name=- iban=- ref='E-9'", "STRD"},
    {"ing_counterparty_without_name", "/CNTP/NL20INGB0001234567/INGBNL2A///REMI/USTD//Huur/",
     "'Huur' name=- iban='NL20INGB0001234567' ref=-", "USTD"},
    {"name_code_wins_over_counterparty", "/CNTP/NL20INGB0001234567/INGBNL2A/Ing Naam//NAME/Eigen Naam/REMI/x",
     "'x' name='Eigen Naam' iban=- ref=-"},
    {"counterparty_split_glued", "/EREF/E-1//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De\n Vries BV///REMI/USTD//x/",
     "'x' name='Bakkerij De Vries BV' iban='NL20INGB0001234567' ref='E-1'", "USTD"},

    // Rabobank: codes with empty values
    {"rabobank_empty_sub_fields",
     "/EREF/01-01-2013 12:00 0030000987654321/BENM//NAME/CONTRA ACCOUNT HOLDER/REMI//ISDT/2013-07-11",
     "'' name='CONTRA ACCOUNT HOLDER' iban=- ref='01-01-2013 12:00 0030000987654321'"},
    {"rabobank_empty_beneficiary", "/BENM//NAME/JOHN DOE/REMI/Reference 201301234/ISDT/2013-01-02",
     "'Reference 201301234' name='JOHN DOE' iban=- ref=-"},

    // ABN AMRO: /TRTP/ first, the codes in their own order
    {"abn_amro",
     "/TRTP/SEPA OVERBOEKING/IBAN/NL44RABO0123456789/BIC/RABONL2U/NAME/J. Jansen/REMI/Factuur "
     "2024/001/EREF/NOTPROVIDED",
     "'Factuur 2024/001' name='J. Jansen' iban='NL44RABO0123456789' ref=-", "Factuur 2024"},
    {"double_slash_keys", "/EREF/123//CNTP/NL12X", "'/EREF/123//CNTP/NL12X' name=- iban='NL12X' ref='123'"},
};

INSTANTIATE_TEST_SUITE_P(Values, Mt940Details, testing::ValuesIn(kDetails),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the hash itself with a literal. Tests that compute their expectation with
// statement_entry_key would still pass if that function changed, although references already
// stored would no longer match.
TEST(Mt940, WorkedReferenceThroughTheReader) {
  const auto r = parse_mt940(":20:STMT\n:25:NL12\n:61:2401150115C100,00NTRF\n:86:/REMI/Factuur 2024\n");
  ASSERT_TRUE(r.statement);
  EXPECT_EQ(r.statement->account_iban, "NL12");
  ASSERT_EQ(r.statement->entries.size(), 1u);
  // The key covers account, date, amount and description: "NL12", "2024-01-15", "100.00" and
  // "Factuur 2024". Neither the /REMI/ code nor the entry date's spelling enters it, so the plain
  // text ":86:Factuur 2024" in the test of identical lines has the same reference.
  EXPECT_EQ(r.statement->entries[0].bank_ref, "syn-2c19d90e102b9cd3");
}

// ING and Rabobank statements as earlier versions stored them: the references stay, so an
// import of the same text skips every line, while the fields are read anew.
TEST(Mt940, ReferencesOfEarlierImportsStay) {
  // Both transactions of 250,00 were once described as just "USTD", so their references differ
  // only because repeats are told apart. Hashing the descriptions read now would change both.
  const auto ing = parse_mt940(
      ":20:STMT\n:25:NL54INGB0001234500EUR\n:60F:C261216EUR1000,00\n"
      ":61:2612171217C250,00NTRF\n:86:/EREF/20261217-4711//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De Vries "
      "BV///REMI/USTD//Factuur 2026-0002 rest/\n"
      ":61:2612171217C250,00NTRF\n:86:/EREF/20261217-4712//CNTP/NL20INGB0001234567/INGBNL2A/Bakkerij De Vries "
      "BV///REMI/USTD//Factuur 2026-0003/\n"
      ":61:261217C99,95NTRF\n:86:/REMI/STRD/CUR/9001123412341234/\n"
      ":61:261218D12,50NMSC\n:86:/TRTP/SEPA OVERBOEKING/IBAN/NL44RABO0123456789/BIC/RABONL2U/NAME/J. "
      "Jansen/REMI/Factuur 2024/001/EREF/NOTPROVIDED\n"
      ":61:261218C5,00\n:62F:C261218EUR1492,45\n-}\n");
  // The :25: line ends in EUR but the opening balance is in USD, and the entry is expected in USD:
  // the balance decides the currency, not the account line.
  const auto rabobank = parse_mt940(
      ":20:940S130403\n:25:NL34RABO0142623393 EUR\n:60F:C130402USD0,00\n"
      ":61:130403C150,00NTRF\n:86:/EREF/01-01-2013 12:00 0030000987654321/BENM//NAME/CONTRA ACCOUNT "
      "HOLDER/REMI/KostenPeriode 01-01-2013 t/m 31-03-2013/ISDT/2013-04-01\n"
      ":62F:C130403USD150,00\n");
  // The loop below goes through both statements, so either one missing must end the test here.
  ASSERT_TRUE(ing.statement && rabobank.statement);
  Lines refs;
  for (const auto* r : {&ing, &rabobank}) {
    // Reference and fields go into one string, so a failure shows at once whether a reference
    // moved, a field was read differently, or both.
    for (const auto& e : r->statement->entries) refs.push_back(e.bank_ref + " " + test::show(e));
  }
  EXPECT_EQ(refs,
            (Lines{
                "syn-785c6a6247e8bd59 2026-12-17 250.00 EUR 'Factuur 2026-0002 rest' name='Bakkerij De Vries BV' "
                "iban='NL20INGB0001234567' ref='20261217-4711'",
                // The same date, amount and earlier description: the second line's own reference.
                "syn-c9dfeed5bd502c1f 2026-12-17 250.00 EUR 'Factuur 2026-0003' name='Bakkerij De Vries BV' "
                "iban='NL20INGB0001234567' ref='20261217-4712'",
                "syn-945dd1308e6db1ba 2026-12-17 99.95 EUR '9001123412341234' name=- iban=- ref='9001123412341234'",
                "syn-5c7a7e4b3aecc464 2026-12-18 -12.50 EUR 'Factuur 2024/001' name='J. Jansen' "
                "iban='NL44RABO0123456789' ref=-",
                "syn-867f3088d42c044d 2026-12-18 5.00 EUR '' name=- iban=- ref=-",
                "syn-0c1b6bf74d171463 2013-04-03 150.00 USD 'KostenPeriode 01-01-2013 t/m 31-03-2013' "
                "name='CONTRA ACCOUNT HOLDER' iban=- ref='01-01-2013 12:00 0030000987654321'",
            }));
  EXPECT_EQ(ing.statement->account_iban, "NL54INGB0001234500");
  EXPECT_EQ(rabobank.statement->account_iban, "NL34RABO0142623393");
}

TEST(Mt940, IdenticalLinesGetTwoReferencesAndKeepTheirText) {
  const std::string text = ":25:NL12\n:61:240115C100,00\n:86:Factuur 2024\n:61:240115C100,00\n:86:Factuur 2024\n";
  const auto r = parse_mt940(text);
  ASSERT_TRUE(r.statement);
  const auto& e = r.statement->entries;
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].bank_ref, "syn-2c19d90e102b9cd3");
  // A repeat is told apart by adding "#2" to the description, in the hashed input only. With equal
  // references an import that skips known ones would lose the second payment.
  EXPECT_EQ(e[1].bank_ref, statement_entry_key("NL12", "2024-01-15", "100.00", "Factuur 2024#2"));
  EXPECT_EQ(e[1].description, "Factuur 2024");
  // Read again, the same references: an import of the same text skips every line.
  EXPECT_EQ(parse_mt940(text).statement, r.statement);
}

// A transaction takes the first :86: after it, even with a balance line between them, as the one
// of 4,00 shows. The next :61: ends its claim, and a further :86: is ignored, as is one before any
// transaction. A broken :61: still uses up its details; otherwise they could land on a
// neighbouring entry.
TEST(Mt940, WalkPairsTransactionsWithTheirDetails) {
  const std::string text =
      "{1:F01BANKNL2AXXX}{4:\r\n"
      ":20:STMT1\r\n"
      ":86:before any transaction\r\n"
      ":25:NL12 BANK\r\n"
      ":28C:1/1\r\n"
      ":60F:C240114EUR0,00\r\n"
      ":61:240115C1,00\r\n"  // no details: the next transaction follows
      ":61:240116C2,00\r\n"
      ":86:second\r\n"
      ":86:a second details tag\r\n"
      ":61:241315C3,00\r\n"  // broken: left out with its details
      ":86:of the broken line\r\n"
      ":61:240117D4,00\r\n"
      ":62F:C240117EUR0,00\r\n"
      ":86:after the closing balance\r\n"
      "-}\r\n"
      ":20:STMT2\n"
      ":25:NL99 OTHER\n"
      ":61:240118C5,00\n";  // last line, no details
  const auto r = parse_mt940(text);
  // Five :61: lines give four entries, and both messages go into one statement in the order of the
  // text. The "-}" line is no tag, so it continues the last :86: and is joined to it with a blank.
  EXPECT_EQ(test::show(r), (Lines{
                               "2024-01-15 1.00 EUR '' name=- iban=- ref=-",
                               "2024-01-16 2.00 EUR 'second' name=- iban=- ref=-",
                               "2024-01-17 -4.00 EUR 'after the closing balance -}' name=- iban=- ref=-",
                               "2024-01-18 5.00 EUR '' name=- iban=- ref=-",
                           }));
  ASSERT_TRUE(r.statement);
  EXPECT_EQ(r.statement->account_iban, "NL12 BANK");  // the first :25: holds for all
  EXPECT_EQ(r.statement->entries[0].bank_ref, statement_entry_key("NL12 BANK", "2024-01-15", "1.00", ""));
  // This entry stands below ":25:NL99 OTHER" and is still hashed over the first account.
  EXPECT_EQ(r.statement->entries[3].bank_ref, statement_entry_key("NL12 BANK", "2024-01-18", "5.00", ""));
}

// The stored account leaves the currency behind it out; references are hashed over the
// :25: value as written, as before.
TEST(Mt940, Account) {
  // Three letters at the end are cut only where they are not part of the account. A Mauritian IBAN
  // itself ends in a currency code, so a plain cut of the last three letters would damage it; with
  // " EUR" behind it, only that goes. A value of just "EUR" stays whole.
  const struct {
    const char* name;
    const char* text;
    // Empty when there is no :25: line, and also when the first one is blank: a later :25: does
    // not fill it in.
    std::optional<std::string> account;
    // The :25: value with outer blanks trimmed and its currency kept, or "" where there is no
    // account.
    const char* hashed;
  } cases[] = {
      {"trimmed", ":25:  NL12BANK0123 \n:61:240115C1,00\n", "NL12BANK0123", "NL12BANK0123"},
      {"currency_glued", ":25:NL54INGB0001234500EUR\n:61:240115C1,00\n", "NL54INGB0001234500", "NL54INGB0001234500EUR"},
      {"currency_after_blank", ":25: NL34RABO0142623393 EUR \n:61:240115C1,00\n", "NL34RABO0142623393",
       "NL34RABO0142623393 EUR"},
      {"letters_of_the_account_stay", ":25:NL12 BANK\n:61:240115C1,00\n", "NL12 BANK", "NL12 BANK"},
      {"only_a_currency", ":25:EUR\n:61:240115C1,00\n", "EUR", "EUR"},
      {"iban_ending_in_letters_stays", ":25:MU17BOMM0101101030300200000MUR\n:61:240115C1,00\n",
       "MU17BOMM0101101030300200000MUR", "MU17BOMM0101101030300200000MUR"},
      {"same_with_a_currency", ":25:MU17BOMM0101101030300200000MUR EUR\n:61:240115C1,00\n",
       "MU17BOMM0101101030300200000MUR", "MU17BOMM0101101030300200000MUR EUR"},
      {"none", ":61:240115C1,00\n", std::nullopt, ""},
      {"blank_first_wins", ":25: \n:25:NL12\n:61:240115C1,00\n", std::nullopt, ""},
      {"three_character_tag_is_not_25", ":25P:NL12\n:61:240115C1,00\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Names the case in every failure reported within this round of the loop.
    SCOPED_TRACE(c.name);
    const auto r = parse_mt940(c.text);
    ASSERT_TRUE(r.statement);
    EXPECT_EQ(r.statement->account_iban, c.account);
    // at() throws when there are no entries, which gtest reports as a failure, where [] would be
    // undefined behaviour.
    EXPECT_EQ(r.statement->entries.at(0).bank_ref, statement_entry_key(c.hashed, "2024-01-15", "1.00", ""));
  }
}

// Each line takes the currency of the last opening balance before it.
TEST(Mt940, CurrencyOfTheOpeningBalance) {
  // The currency is the three characters behind the mark and the six-digit date:
  // "C240101USD1000,00" gives USD. In "C2401019990,00" that place holds "999", and the entry after
  // it shows EUR, as does the one before any balance.
  const std::string text =
      ":25:NL12\n:61:240114C1,00\n"  // before any balance
      ":60F:C240101USD1000,00\n:61:240115C2,00\n:86:dollars\n:61:240115C3,00\n"
      ":60M:C240101EUR0,00\n:61:240116C4,00\n"
      ":60F:C2401019990,00\n:61:240117C5,00\n";  // no letters
  EXPECT_EQ(test::show(parse_mt940(text)), (Lines{
                                               "2024-01-14 1.00 EUR '' name=- iban=- ref=-",
                                               "2024-01-15 2.00 USD 'dollars' name=- iban=- ref=-",
                                               "2024-01-15 3.00 USD '' name=- iban=- ref=-",
                                               "2024-01-16 4.00 EUR '' name=- iban=- ref=-",
                                               "2024-01-17 5.00 EUR '' name=- iban=- ref=-",
                                           }));
}

// Only a line that starts with a listed tag begins a new field; other lines continue the one
// before. ":00:00/" looks like a tag but is the rest of a wrapped time, so "12" and ":00:00/" must
// join to "12:00:00/". An empty line counts as a continuation too: "a", "" and "b" joined with
// blanks give two blanks between the letters.
TEST(Mt940, TagLines) {
  const struct {
    const char* name;
    const char* text;
    Lines want;
  } cases[] = {
      {"wrapped_time_continues_the_details",
       ":61:240115C1,00\n:86:/TRTP/SEPA OVERBOEKING/REMI/USTD//Betaald om 12\n:00:00/ factuur 2024-0001/\n",
       {"2024-01-15 1.00 EUR 'Betaald om 12:00:00/ factuur 2024-0001' name=- iban=- ref=-"}},
      {"unlisted_tags_continue",
       ":61:240115C1,00\n:86:d\n:61A:x\n:87:y\n:20C:z\n",
       {"2024-01-15 1.00 EUR 'd :61A:x :87:y :20C:z' name=- iban=- ref=-"}},
      {"every_listed_tag_is_one",
       ":61:240115C1,00\n:86:d\n:13:a\n:13D:a\n:20:a\n:21:a\n:25:a\n:25P:a\n:28:a\n:28C:a\n:34F:a\n"
       ":60F:a\n:60M:a\n:62F:a\n:62M:a\n:64:a\n:65:a\n:86:a\n:90C:a\n:90D:a\n",
       {"2024-01-15 1.00 EUR 'd' name=- iban=- ref=-"}},
      {"tag_needs_a_digit",
       ":A1:x\n:61:240115C1,00\n:86:d\n:B6:more\n",
       {"2024-01-15 1.00 EUR 'd :B6:more' name=- iban=- ref=-"}},
      {"extra_carriage_returns", ":61:240115C1,00\r\r\r\n:86:d\r\r\n", {"2024-01-15 1.00 EUR 'd' name=- iban=- ref=-"}},
      {"no_final_line_feed", ":61:240115C1,00\n:86:d", {"2024-01-15 1.00 EUR 'd' name=- iban=- ref=-"}},
      {"blank_continuation", ":61:240115C1,00\n:86:a\n\nb\n", {"2024-01-15 1.00 EUR 'a  b' name=- iban=- ref=-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::show(parse_mt940(c.text)), c.want);
  }
}

// A :61: tag must stand at the start of a line, and lines end at a line feed. A statement with
// balances but no transaction is therefore malformed as well.
TEST(Mt940, TextWithoutTransactionIsMalformed) {
  const char* cases[] = {
      "",
      " \r\n\t",
      ":20:STMT\n:25:NL12\n:60F:C240114EUR0,00\n:62F:C240114EUR0,00\n-}",
      ":20:STMT\r:25:NL12\r:61:240115C1,00\r",  // lone carriage returns: one line
      "61:240115C1,00\n",
      ":6:240115C1,00\n",
      ":61A:240115C1,00\n",  // no MT940 field tag
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test::show(parse_mt940(text)), Lines{kMalformed});
  }
  // A transaction tag that breaks its layout still makes the text a statement.
  const auto r = parse_mt940(":61:x\n");
  // A statement can thus have no entries at all, so its presence does not promise a first entry.
  ASSERT_TRUE(r.statement);
  EXPECT_TRUE(r.statement->entries.empty());
}

}  // namespace
}  // namespace kestrune::payments
