/*
 * Builds small camt.053 documents from text fragments, gives them to parse_camt and compares the
 * outcome with short renderings or with each entry's bank_ref. Three outcomes are kept apart: text
 * that is no statement gives an error key, a statement may hold no entries, and an entry without a
 * readable amount or date is dropped while the others are still read. Expected synthetic
 * references are made with statement_entry_key itself, so the tests fix what goes into a key and
 * not what the key looks like.
 */
#include "payments/camt.hpp"

#include <gtest/gtest.h>

#include "entry_print.hpp"

namespace kestrune::payments {
namespace {

using Lines = std::vector<std::string>;

// The one key for every kind of malformed document; show() returns it as its single line when
// there is no statement.
const std::string kMalformed = "error.bankimport.malformed";
// The account is part of a synthetic reference, so the IBAN written out in the statement_entry_key
// calls below must stay equal to this one.
const std::string kAccount = "<Acct><Id><IBAN>NL91ABNA0417164300</IBAN></Id></Acct>";

// The account is a parameter so that a test can leave it out or give an unusual one. The body goes
// in without escaping, which lets a case hold broken markup on purpose.
std::string statement(const std::string& body, const std::string& account = kAccount) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt><Stmt>" +
         account + body + "</Stmt></BkToCstmrStmt></Document>";
}

// An entry's date and amount around the parts a case varies.
std::string entry(const std::string& inner, const std::string& amount = "<Amt Ccy=\"EUR\">10.00</Amt>") {
  // There is no CdtDbtInd unless inner adds one, so the entry reads as a credit of 10.00 EUR by
  // default. A case that needs another date must write its own <Ntry>, because this booking date
  // is already there.
  return "<Ntry>" + amount + "<BookgDt><Dt>2024-03-05</Dt></BookgDt>" + inner + "</Ntry>";
}

// One <Ntry> -> its rendering, or "left out".
struct EntryCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string ntry;
  const char* want;
};

// Each row runs as a test of its own, so one failing entry does not hide the others and can be run
// alone by its name.
class CamtEntry : public testing::TestWithParam<EntryCase> {};

// The rendering leaves out bank_ref, so a change in how that is chosen shows up in the
// BankReference cases and not here.
TEST_P(CamtEntry, ReadsTheEntry) {
  const auto r = parse_camt(statement(GetParam().ntry));
  // A malformed document also shows as one line, its error key, so this check comes first to tell
  // it from an entry that was read.
  ASSERT_TRUE(r.statement);
  const Lines lines = test::show(r);
  // The std::string from lines.at(0) makes the whole conditional a std::string, so the comparison
  // with want is by text and not by pointer.
  EXPECT_EQ(lines.empty() ? "left out" : lines.at(0), GetParam().want);
}

// Amounts keep their written scale, while an exponent is worked out: 1.25E2 gives 125. Only DBIT
// in capitals makes an amount negative. A missing Ccy means EUR, but an empty one stays empty and
// leaves two spaces in the rendering. The sign picks the counterparty, the debtor for a credit and
// the creditor for a debit, and the other side is never used instead. A blank creditor reference
// falls back to EndToEndId, but a NotProvided one does not: it ends the search with no reference.
const EntryCase kEntries[] = {
    {"debit_in_usd",
     "<Ntry><NtryRef>ABC123</NtryRef><Amt Ccy=\"USD\">12.50</Amt><CdtDbtInd>DBIT</CdtDbtInd>"
     "<BookgDt><Dt>2024-03-05</Dt></BookgDt></Ntry>",
     "2024-03-05 -12.50 USD '' name=- iban=- ref=-"},
    {"credit_without_indicator", entry(""), "2024-03-05 10.00 EUR '' name=- iban=- ref=-"},
    {"lower_case_dbit_is_credit", entry("<CdtDbtInd>dbit</CdtDbtInd>"), "2024-03-05 10.00 EUR '' name=- iban=- ref=-"},
    {"no_currency_is_eur", entry("", "<Amt>1.5</Amt>"), "2024-03-05 1.5 EUR '' name=- iban=- ref=-"},
    {"empty_currency_stays", entry("", "<Amt Ccy=\"\">1</Amt>"), "2024-03-05 1  '' name=- iban=- ref=-"},
    {"scientific_amount", entry("", "<Amt>1.25E2</Amt>"), "2024-03-05 125 EUR '' name=- iban=- ref=-"},
    {"amount_in_cdata", entry("", "<Amt> <![CDATA[7.00]]> </Amt>"), "2024-03-05 7.00 EUR '' name=- iban=- ref=-"},
    {"amount_in_details",
     "<Ntry><BookgDt><Dt>2024-03-05</Dt></BookgDt><NtryDtls><TxDtls><Amt>3.00</Amt></TxDtls></NtryDtls></Ntry>",
     "2024-03-05 3.00 EUR '' name=- iban=- ref=-"},
    {"booking_date_before_value_date",
     "<Ntry><Amt>1.00</Amt><ValDt><Dt>2024-03-07</Dt></ValDt><BookgDt><Dt>2024-03-05</Dt></BookgDt></Ntry>",
     "2024-03-05 1.00 EUR '' name=- iban=- ref=-"},
    {"value_date_time", "<Ntry><Amt>1.00</Amt><ValDt><DtTm>2024-03-05T23:30:00+01:00</DtTm></ValDt></Ntry>",
     "2024-03-05 1.00 EUR '' name=- iban=- ref=-"},
    {"empty_dt_does_not_fall_to_dttm",
     "<Ntry><Amt>1.00</Amt><BookgDt><Dt/><DtTm>2024-01-01T00:00:00</DtTm></BookgDt>"
     "<ValDt><Dt>2024-03-06</Dt></ValDt></Ntry>",
     "2024-03-06 1.00 EUR '' name=- iban=- ref=-"},
    {"two_ustrd_trimmed",
     entry("<NtryDtls><TxDtls><RmtInf><Ustrd> Factuur </Ustrd><Ustrd></Ustrd><Ustrd>2024-001 </Ustrd>"
           "</RmtInf></TxDtls></NtryDtls>"),
     "2024-03-05 10.00 EUR 'Factuur 2024-001' name=- iban=- ref=-"},
    {"comment_ends_text", entry("<Ustrd>Fact<!-- x -->uur</Ustrd>"), "2024-03-05 10.00 EUR 'Fact' name=- iban=- ref=-"},
    {"cdata_joins_text", entry("<Ustrd>Fact<![CDATA[uur & co]]></Ustrd>"),
     "2024-03-05 10.00 EUR 'Factuur & co' name=- iban=- ref=-"},
    {"child_element_ends_text", entry("<Ustrd>Fact<b/>uur</Ustrd>"), "2024-03-05 10.00 EUR 'Fact' name=- iban=- ref=-"},
    {"references_resolved", entry("<Ustrd>A &amp; B &#x20AC;&#49;</Ustrd>"),
     "2024-03-05 10.00 EUR 'A & B \xE2\x82\xAC"
     "1' name=- iban=- ref=-"},
    {"creditor_ref_wins", entry("<EndToEndId>E2E</EndToEndId><CdtrRefInf><Tp/><Ref>RF18</Ref></CdtrRefInf>"),
     "2024-03-05 10.00 EUR '' name=- iban=- ref='RF18'"},
    {"end_to_end_id", entry("<EndToEndId>E2E</EndToEndId><CdtrRefInf><Ref> </Ref></CdtrRefInf>"),
     "2024-03-05 10.00 EUR '' name=- iban=- ref='E2E'"},
    {"end_to_end_not_provided", entry("<EndToEndId>NOTPROVIDED</EndToEndId>"),
     "2024-03-05 10.00 EUR '' name=- iban=- ref=-"},
    {"creditor_ref_not_provided_no_fallback",
     entry("<EndToEndId>E2E</EndToEndId><CdtrRefInf><Ref>NotProvided</Ref></CdtrRefInf>"),
     "2024-03-05 10.00 EUR '' name=- iban=- ref=-"},
    {"credit_takes_debtor",
     entry("<RltdPties><Dbtr><Nm>J Jansen</Nm></Dbtr><DbtrAcct><Id><IBAN>NL12 BANK</IBAN></Id></DbtrAcct>"
           "<Cdtr><Nm>Us</Nm></Cdtr><CdtrAcct><Id><IBAN>NL91</IBAN></Id></CdtrAcct></RltdPties>"),
     "2024-03-05 10.00 EUR '' name='J Jansen' iban='NL12 BANK' ref=-"},
    {"debit_takes_creditor",
     entry("<CdtDbtInd>DBIT</CdtDbtInd><RltdPties><Dbtr><Nm>Us</Nm></Dbtr>"
           "<DbtrAcct><Id><IBAN>NL91</IBAN></Id></DbtrAcct><Cdtr><Nm>Shop</Nm></Cdtr>"
           "<CdtrAcct><Id><IBAN>NL55</IBAN></Id></CdtrAcct></RltdPties>"),
     "2024-03-05 -10.00 EUR '' name='Shop' iban='NL55' ref=-"},
    {"credit_with_only_creditor",
     entry("<RltdPties><Cdtr><Nm>Us</Nm></Cdtr><CdtrAcct><Id><IBAN>NL91</IBAN></Id></CdtrAcct>"
           "<UltmtDbtr><Nm>Ultimate</Nm></UltmtDbtr></RltdPties>"),
     "2024-03-05 10.00 EUR '' name=- iban=- ref=-"},
    {"prefixed_names",
     "<ns2:Ntry xmlns:ns2=\"urn:x\"><ns2:Amt ns2:Ccy=\"GBP\">2.00</ns2:Amt><ns2:BookgDt><ns2:Dt>2024-03-05</ns2:Dt>"
     "</ns2:BookgDt><ns2:Ustrd>x</ns2:Ustrd></ns2:Ntry>",
     "2024-03-05 2.00 GBP 'x' name=- iban=- ref=-"},

    // left out
    {"decimal_comma", entry("", "<Amt>12,50</Amt>"), "left out"},
    {"no_amount", "<Ntry><BookgDt><Dt>2024-03-05</Dt></BookgDt></Ntry>", "left out"},
    {"empty_amount", entry("", "<Amt> </Amt>"), "left out"},
    {"no_date", "<Ntry><Amt>1.00</Amt></Ntry>", "left out"},
    {"unreadable_date", "<Ntry><Amt>1.00</Amt><BookgDt><Dt>05-03-2024</Dt></BookgDt></Ntry>", "left out"},
    {"no_such_day", "<Ntry><Amt>1.00</Amt><BookgDt><Dt>2024-02-30</Dt></BookgDt></Ntry>", "left out"},
    {"date_cut_inside_character", "<Ntry><Amt>1.00</Amt><BookgDt><DtTm>2024-03-0\xC3\xA9</DtTm></BookgDt></Ntry>",
     "left out"},
};

// Names the tests after their rows. Numbered names would shift for every row below a newly
// inserted one.
INSTANTIATE_TEST_SUITE_P(Entries, CamtEntry, testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference is the entry's NtryRef, else the servicer's reference, with the entry's own before
// one in the details, else a synthetic key. Blank text and placeholders count as absent at each
// step: NONREF beside A1 gives A1, while a blank NtryRef beside None gives the key.
TEST(Camt, BankReference) {
  const struct {
    const char* name;
    std::string ntry;
    // A synthetic key takes the amount with its sign and written scale, such as -12.50. The
    // currency has no part in it, even for the USD entry.
    std::string want;
  } cases[] = {
      {"entry_ref", entry("<NtryRef>N1</NtryRef><AcctSvcrRef>A1</AcctSvcrRef>"), "N1"},
      {"servicer_ref_of_entry_first",
       entry("<AcctSvcrRef>A1</AcctSvcrRef><NtryDtls><TxDtls><Refs><AcctSvcrRef>A2</AcctSvcrRef></Refs></TxDtls>"
             "</NtryDtls>"),
       "A1"},
      {"servicer_ref_in_details",
       entry("<NtryDtls><TxDtls><Refs><AcctSvcrRef>A2</AcctSvcrRef></Refs></TxDtls></NtryDtls>"), "A2"},
      {"synthetic",
       "<Ntry><Amt Ccy=\"USD\">12.50</Amt><CdtDbtInd>DBIT</CdtDbtInd><BookgDt><Dt>2024-03-05</Dt></BookgDt>"
       "<Ustrd>Factuur</Ustrd></Ntry>",
       statement_entry_key("NL91ABNA0417164300", "2024-03-05", "-12.50", "Factuur")},

      // placeholders are no references
      {"placeholder_entry_ref_falls_to_servicer_ref", entry("<NtryRef>NONREF</NtryRef><AcctSvcrRef>A1</AcctSvcrRef>"),
       "A1"},
      {"not_provided_any_case", entry("<NtryRef>notProvided</NtryRef>"),
       statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "")},
      {"none_servicer_ref", entry("<NtryRef> </NtryRef><AcctSvcrRef>None</AcctSvcrRef>"),
       statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_camt(statement(c.ntry));
    ASSERT_TRUE(r.statement);
    // Stops the case here when the entry was dropped or split, since the next line reads
    // entries[0] without a check.
    ASSERT_EQ(r.statement->entries.size(), 1u);
    EXPECT_EQ(r.statement->entries[0].bank_ref, c.want);
  }
}

// Two equal payments on one day must not end up with the same reference. The first keeps the plain
// key, the one it would have if it stood alone, and the second gets "#2" after its description
// before the key is made. The entry between them has the same date, amount and text but its own
// reference R, so the last one is counted as number 2 and not 3.
TEST(Camt, IdenticalEntriesGetTwoReferences) {
  const std::string same = entry("<Ustrd>Factuur 2024</Ustrd>");
  const auto r = parse_camt(statement(same + entry("<NtryRef>R</NtryRef><Ustrd>Factuur 2024</Ustrd>") + same));
  ASSERT_TRUE(r.statement);
  const auto& e = r.statement->entries;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].bank_ref, statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "Factuur 2024"));
  EXPECT_EQ(e[1].bank_ref, "R");  // the bank's own reference counts no occurrence
  EXPECT_EQ(e[2].bank_ref, statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "Factuur 2024#2"));
  // The "#2" goes into the key only; the description stays as the bank wrote it.
  EXPECT_EQ(e[2].description, "Factuur 2024");
}

// One reference for several entries, or none: each entry keeps a reference of its own, the
// same on every read.
TEST(Camt, SharedAndPlaceholderReferences) {
  // A reference counts as the same whether it comes from NtryRef or AcctSvcrRef, so the third
  // entry's R becomes R#2. The last R is the third of its kind and would be R#3, but the fourth
  // entry holds that, so it gets R#4.
  const std::string text = statement(entry("<NtryRef>R</NtryRef>") + entry("<NtryRef>NONREF</NtryRef>") +
                                     entry("<AcctSvcrRef>R</AcctSvcrRef>") + entry("<NtryRef>R#3</NtryRef>") +
                                     entry("<NtryRef>NONREF</NtryRef>") + entry("<NtryRef>R</NtryRef>"));
  const auto r = parse_camt(text);
  ASSERT_TRUE(r.statement);
  std::vector<std::string> refs;
  for (const auto& e : r.statement->entries) refs.push_back(e.bank_ref);
  // These entries have no description, so the first NONREF entry is keyed on empty text and the
  // second on "#2" alone.
  const std::string plain = statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "");
  const std::string second = statement_entry_key("NL91ABNA0417164300", "2024-03-05", "10.00", "#2");
  // The bank's own "R#3" stands; the third "R" takes the next number free.
  EXPECT_EQ(refs, (Lines{"R", plain, "R#2", "R#3", second, "R#4"}));
  // The numbering may depend on the text alone, not on anything kept from an earlier call.
  EXPECT_EQ(parse_camt(text).statement, r.statement);
}

// Every element below an entry belongs to it, an entry inside another too; all are read in
// document order.
TEST(Camt, EntriesInsideEntries) {
  // The outer entry has no name of its own and takes "In" from the inner one, and its description
  // joins both texts. Its own amount and booking date stand before the inner entry and win. The
  // empty <Ntry/> has neither and is dropped.
  const std::string text = statement(
      "<Ntry><Amt>1.00</Amt><BookgDt><Dt>2024-03-05</Dt></BookgDt>"
      "<Ntry><Amt>2.00</Amt><ValDt><Dt>2024-03-06</Dt></ValDt><Ustrd>inner</Ustrd><Dbtr><Nm>In</Nm></Dbtr></Ntry>"
      "<Ustrd>outer</Ustrd></Ntry><Ntry/>" +
      entry("<Ustrd>last</Ustrd>"));
  // The outer entry comes first although the inner one closes earlier, so the order follows the
  // opening tags.
  EXPECT_EQ(test::show(parse_camt(text)), (Lines{
                                              "2024-03-05 1.00 EUR 'inner outer' name='In' iban=- ref=-",
                                              "2024-03-06 2.00 EUR 'inner' name='In' iban=- ref=-",
                                              "2024-03-05 10.00 EUR 'last' name=- iban=- ref=-",
                                          }));
}

// Only the first Acct counts: when it has no IBAN, the account is absent even if a later Acct has
// one. The entry holds NL12 as the debtor's account in each case, so taking just any IBAN in the
// document would fail the rows that expect none.
TEST(Camt, Account) {
  const struct {
    const char* name;
    std::string account;
    std::optional<std::string> want;
  } cases[] = {
      {"first_acct", kAccount, "NL91ABNA0417164300"},
      {"trimmed", "<Acct><Id><IBAN>\n  NL91 </IBAN></Id></Acct>", "NL91"},
      {"first_acct_without_iban", "<Acct><Id><Othr>123</Othr></Id></Acct><Acct><Id><IBAN>NL91</IBAN></Id></Acct>",
       std::nullopt},
      {"none", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_camt(
        statement(entry("<RltdPties><DbtrAcct><Id><IBAN>NL12</IBAN></Id></DbtrAcct></RltdPties>"), c.account));
    ASSERT_TRUE(r.statement);
    EXPECT_EQ(r.statement->account_iban, c.want);
    // Without an account, the key is made with empty text in its place, so the entry still gets a
    // reference.
    EXPECT_EQ(r.statement->entries.at(0).bank_ref, statement_entry_key(c.want.value_or(""), "2024-03-05", "10.00", ""));
  }
}

// One Stmt or Ntry element is enough to make a statement, even a lone <Ntry/> as the root. Having
// no usable entries is a successful read and not an error.
TEST(Camt, StatementsWithoutEntries) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"stmt_without_ntry", statement("")},
      {"all_entries_left_out", statement(entry("", "<Amt>12,50</Amt>") + "<Ntry/>")},
      {"bare_ntry", "<Ntry/>"},
      {"comments_and_pi_around_root", "<!-- head --><?pi x?>\n<Document><Stmt/></Document>\n<!-- tail -->\n"},
      {"byte_order_mark", "\xEF\xBB\xBF<Document><Stmt/></Document>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_camt(c.text);
    ASSERT_TRUE(r.statement);
    EXPECT_TRUE(r.statement->entries.empty());
  }
}

// A single bad spot refuses the whole document: an unknown entity in one Ustrd does not merely
// drop that entry, and attribute values are held to the same rule. A DOCTYPE is refused even when
// a complete statement follows it. Well-formed XML is refused too when it has neither Stmt nor
// Ntry, and names match by case, so stmt and ntry do not count.
TEST(Camt, NotAStatementIsMalformed) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"doctype_with_entries", "<!DOCTYPE Document [<!ENTITY x \"1.00\">]>" + statement(entry(""))},
      {"doctype_after_declaration", "<?xml version=\"1.0\"?><!DOCTYPE Document><Document><Stmt/></Document>"},
      {"second_root", "<Document><Stmt/></Document><Document/>"},
      {"two_empty_roots", "<a/><b/>"},
      {"unknown_entity", statement(entry("<Ustrd>&foo;</Ustrd>"))},
      {"unknown_entity_in_attribute", statement(entry("", "<Amt Ccy=\"&eur;\">1</Amt>"))},
      {"bare_ampersand", statement(entry("<Ustrd>A & B</Ustrd>"))},
      {"reference_without_semicolon", statement(entry("<Ustrd>&lt</Ustrd>"))},
      {"reference_to_nul", statement(entry("<Ustrd>&#0;</Ustrd>"))},
      {"reference_beyond_unicode", statement(entry("<Ustrd>&#x110000;</Ustrd>"))},
      {"text_before_root", "junk<Document><Stmt/></Document>"},
      {"text_after_root", "<Document><Stmt/></Document>junk"},
      {"unclosed_tag", "<Document><Stmt><Ntry></Stmt></Document>"},
      {"unclosed_document", "<Document><Stmt/>"},
      {"cut_in_tag", "<Document><Stmt"},
      {"no_ntry_or_stmt", "<Document><BkToCstmrStmt/></Document>"},
      {"lower_case_names", "<Document><stmt/><ntry/></Document>"},
      {"only_declaration", "<?xml version=\"1.0\"?>"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty statement would show as an empty list, so this fails for it as well as for a
    // different key.
    EXPECT_EQ(test::show(parse_camt(c.text)), Lines{kMalformed});
  }
}

// An entry's booking date, read from "BookgDt" as the only date it has.
TEST(Camt, BookingDate) {
  // Dt goes before DtTm when both are present, and a time or a Z after the date does not matter.
  // Month and day may have one digit, but the hyphens are required: 20240305 is not read.
  const struct {
    const char* dates;
    const char* want;
  } cases[] = {
      {"<BookgDt><Dt>2024-03-05</Dt></BookgDt>", "2024-03-05"},
      {"<BookgDt><DtTm>2024-03-05T10:15:00+01:00</DtTm></BookgDt>", "2024-03-05"},
      {"<BookgDt><Dt>2024-03-05</Dt><DtTm>2025-01-01T00:00:00</DtTm></BookgDt>", "2024-03-05"},
      {"<BookgDt><Dt> 2024-03-05 </Dt></BookgDt>", "2024-03-05"},
      {"<BookgDt><Dt>2024-3-5</Dt></BookgDt>", "2024-03-05"},
      {"<BookgDt><Dt>2024-03-05Z</Dt></BookgDt>", "2024-03-05"},
      {"<BookgDt><Dt>20240305</Dt></BookgDt>", "left out"},
      {"<BookgDt><Other>2024-03-05</Other></BookgDt>", "left out"},
      {"<X><BookgDt><Dt>2024-03-05</Dt></BookgDt></X>", "left out"},  // a child, not any descendant
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dates);
    // The entry is written out here because entry() would add a valid booking date of its own to
    // each case.
    const auto r = parse_camt(statement(std::string("<Ntry><Amt>1.00</Amt>") + c.dates + "</Ntry>"));
    ASSERT_TRUE(r.statement);
    const Lines lines = test::show(r);
    // A rendering starts with the date at its full width of ten characters, so 2024-3-5 is
    // compared as 2024-03-05.
    EXPECT_EQ(lines.empty() ? "left out" : lines.at(0).substr(0, 10), c.want);
  }
}

}  // namespace
}  // namespace kestrune::payments
