// Writing the records that answers carry: each written record reads back as itself, and the
// answer text lists every member (absent ones as null) in byte order of the names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/json_writer.hpp"
#include "core/record.hpp"
#include "domain/records/audit.hpp"
#include "domain/records/catalog.hpp"
#include "domain/records/document.hpp"
#include "domain/records/dunning.hpp"
#include "domain/records/ledger.hpp"
#include "domain/records/recurring.hpp"
#include "domain/records/relation.hpp"
#include "record_print.hpp"

namespace {

namespace core = kestrune::core;
using namespace kestrune::domain;
using namespace std::chrono;
using core::Decimal;

// Goes all the way to text and parses that text again, rather than stopping at the JSON value, so
// escaping and number spelling are part of what is tested. R is deduced from the argument and then
// named explicitly for read_json, which cannot infer the type from a string.
template <class R>
R round_trip(const R& rec) {
  return core::read_json<R>(core::json_text(core::to_json(rec)));
}

// The quotes and the newline in the description force the writer to escape and the reader to undo
// it. Unit, discount and catalog item are all filled here; the second line in full_invoice leaves
// those three absent.
InvoiceLine full_line() {
  return {2, LineType::item, "Consult \"uur\"\n", "1.50", "uur", "95.00", VatTreatment::reduced, "10", "ART-00001"};
}

// The values are matched to members by position, so a member added or moved in Invoice shifts what
// follows, and two neighbouring strings can swap without a compile error. The second line pairs
// empty strings for quantity and price with absent unit, discount and catalog item, so the round
// trip has to keep "" and null apart.
Invoice full_invoice() {
  return {"adm-1a2b3c4d",
          "9f86d081884c7d659a2feaa0c55ad015",
          DocKind::credit_note,
          "CN-2025-0001",
          "src1",
          "000001",
          2025y / March / 1d,
          2025y / March / 31d,
          "USD",
          "PO 7",
          "Dank u",
          "2.5",
          "DE",
          InvoiceStatus::partially_paid,
          true,
          {full_line(), InvoiceLine{3, LineType::text, "Kop", "", {}, "", VatTreatment::exempt, {}, {}}}};
}

// Also used by the "relation" case in AnswerTexts, so a value changed here must be changed in that
// expected text too. The mandate date is given as text, unlike the calendar dates of an invoice.
Relation full_relation() {
  return {"default",  "000042",     "Bakker B.V.", "Jan",      "jan@bakker.nl", "010", "1234",
          "NL001B01", DocLang::fr,  "Dorp 1",      "1234 AB",  "Ede",           "BE",  "NL91ABNA0417164300",
          "M-1",      "2024-12-01", "5",           "consument"};
}

// Tiers and charge ids have two entries each, so a reader or writer that changed the order of a
// list would fail. The tier prices differ in scale, "120.00" against "99.5", and both must stay as
// typed. The "catalog item" case in AnswerTexts expects these same values.
CatalogItem full_item() {
  return {"default",
          "ART-00007",
          ItemKind::service,
          "Pakket",
          "stuk",
          "120.00",
          VatTreatment::zero,
          true,
          {{1, "120.00"}, {10, "99.5"}},
          {{"ART-00001", "2", "Kabel"}},
          {"CHG-0001", "CHG-0002"}};
}

// Has a country and is inactive, the reverse of the charge in AnswerTexts, so the two tests
// together cover both states of each member.
Charge full_charge() {
  return {"default", "CHG-0003", "Verwijderingsbijdrage", ChargeKind::percentage, "1.5", VatTreatment::reverse,
          "BE",      false};
}

// The amounts are Decimal values rather than strings. The parse results are dereferenced directly,
// so the literals must be valid numbers. One has two decimals and the other none, which the scale
// checks in RoundTrips depend on.
DunningLevel full_level() {
  return {"default", "0002", 2, "Aanmaning", 21, CostMode::wik, *Decimal::parse("15.00"), true, *Decimal::parse("8"),
          false};
}

// Start and next run fall on different days of the month: a quarterly step from 31 January reaches
// April, which has only 30 days. Here the dates are plain data that must come back unchanged. The
// two flags after them are inactive and auto-send, the opposite of the template in AnswerTexts.
RecurringTemplate full_template() {
  return {"default",
          "0001",
          "000001",
          "Onderhoud",
          Frequency::quarterly,
          2024y / January / 31d,
          2026y / December / 31d,
          2025y / April / 30d,
          false,
          true,
          14,
          "GBP",
          true,
          "contract 9",
          "per kwartaal",
          {full_line()}};
}

// Invoice and Relation are also tried default-constructed, which covers empty strings, empty lists
// and unset dates that the filled records never reach.
TEST(RecordWriters, RoundTrips) {
  EXPECT_EQ(round_trip(full_invoice()), full_invoice());
  EXPECT_EQ(round_trip(Invoice{}), Invoice{});
  EXPECT_EQ(round_trip(full_relation()), full_relation());
  EXPECT_EQ(round_trip(Relation{}), Relation{});
  EXPECT_EQ(round_trip(full_item()), full_item());
  EXPECT_EQ(round_trip(full_charge()), full_charge());
  // The names in braces are ordinary characters to the writer and must come back unfilled. The
  // expected value stands in extra parentheses because the macro would otherwise split its
  // arguments at the commas between the braces.
  EXPECT_EQ(round_trip(DunningText{"default", 3, "*", "Laatste {niveau}", "Beste {klant},"}),
            (DunningText{"default", 3, "*", "Laatste {niveau}", "Beste {klant},"}));
  EXPECT_EQ(round_trip(full_template()), full_template());
  EXPECT_EQ(round_trip(BookResult{"B-1", "VF-2025-7", true}), (BookResult{"B-1", "VF-2025-7", true}));

  // Decimals compare by value; the written scale must survive too.
  const DunningLevel level = round_trip(full_level());
  EXPECT_EQ(level, full_level());
  // If the writer shortened 15.00 to 15, the comparison above would still pass; only the text
  // shows the loss. The 8 below checks the opposite, that no decimals are added.
  EXPECT_EQ(level.fixed_amount.to_string(), "15.00");
  EXPECT_EQ(level.interest_rate.to_string(), "8");
}

TEST(RecordWriters, AnswerTexts) {
  // The value is stored as finished JSON, which lets one table hold records of unrelated types.
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string text;
  };
  // Only four members are set, so the expected text also fixes the defaults: currency EUR, kind
  // invoice, status draft, prices without VAT and an empty list of lines.
  Invoice draft;
  draft.company_id = "default";
  draft.id = "d1";
  draft.relation_id = "000001";
  draft.issue_date = 2024y / March / 1d;

  // The zeros are parsed from "0.00" so that they carry two decimals and are written that way. A
  // default Totals, used in a later case, writes "0" instead.
  Totals totals;
  totals.net = *Decimal::parse("10.50");
  totals.vat = *Decimal::parse("0.00");
  totals.gross = *Decimal::parse("10.50");
  totals.by_treatment = {{VatTreatment::zero, *Decimal::parse("10.50"), *Decimal::parse("0.00")}};

  // Each expected text is one compact line, joined from adjacent raw strings, so a space added
  // between two pieces would break the match. Amounts appear as strings exactly as held: "1e1" is
  // not turned into 10 and "2.5000" keeps its zeros. An empty discount stays "" while an absent
  // one becomes null. Counts and the audit entry's id are bare numbers, and a lone enum value is a
  // quoted word.
  const Case cases[] = {
      {"draft without number, due date or lines", serialize_invoice(draft),
       R"({"company_id":"default","currency":"EUR","discount_pct":null,"due_date":null,"id":"d1",)"
       R"("issue_date":"2024-03-01","kind":"invoice","lines":[],"notes":null,"number":null,"oss_country":null,)"
       R"("prices_include_vat":false,"reference":null,"relation_id":"000001","source_id":null,"status":"draft"})"},
      {"line amounts as held",
       core::to_json(InvoiceLine{1, LineType::item, "a/b é", "1e1", {}, "2.5000", VatTreatment::standard, "", {}}),
       R"({"catalog_item_id":null,"description":"a/b é","discount_pct":"","line_nr":1,"line_type":"item",)"
       R"("quantity":"1e1","unit":null,"unit_price":"2.5000","vat":"standard"})"},
      {"totals with their own scale", serialize_totals(totals),
       R"({"by_treatment":[{"net":"10.50","treatment":"zero","vat":"0.00"}],"gross":"10.50","net":"10.50","vat":"0.00"})"},
      {"totals without groups", serialize_totals(Totals{}), R"({"by_treatment":[],"gross":"0","net":"0","vat":"0"})"},
      {"relation", serialize_relation(full_relation()),
       R"({"city":"Ede","commerce_nr":"1234","company_id":"default","contact":"Jan","country":"BE",)"
       R"("default_discount_pct":"5","email":"jan@bakker.nl","iban":"NL91ABNA0417164300","id":"000042","lang":"fr",)"
       R"("name":"Bakker B.V.","postal_code":"1234 AB","segment":"consument","sepa_mandate_date":"2024-12-01",)"
       R"("sepa_mandate_ref":"M-1","street":"Dorp 1","tax_ident":"NL001B01","telephone":"010"})"},
      {"catalog item", serialize_catalog_item(full_item()),
       R"({"charge_ids":["CHG-0001","CHG-0002"],"company_id":"default",)"
       R"("components":[{"description":"Kabel","item_id":"ART-00001","quantity":"2"}],"description":"Pakket",)"
       R"("id":"ART-00007","kind":"service","price_includes_vat":true,)"
       R"("tiers":[{"min_qty":1,"unit_price":"120.00"},{"min_qty":10,"unit_price":"99.5"}],)"
       R"("unit":"stuk","unit_price":"120.00","vat":"zero"})"},
      {"charge without country",
       serialize_charge(
           Charge{"default", "CHG-0001", "Statiegeld", ChargeKind::fixed, "0.25", VatTreatment::standard, {}, true}),
       R"({"active":true,"amount":"0.25","company_id":"default","country":null,"id":"CHG-0001","kind":"fixed",)"
       R"("name":"Statiegeld","vat":"standard"})"},
      {"dunning level without costs",
       serialize_dunning_level(
           DunningLevel{"default", "0001", 1, "Herinnering", 7, CostMode::none, {}, false, {}, true}),
       R"({"active":true,"company_id":"default","cost_mode":"none","days_after_due":7,"fixed_amount":"0","id":"0001",)"
       R"("include_interest":false,"interest_rate":"0","name":"Herinnering","ordinal":1})"},
      {"dunning text", serialize_dunning_text({"default", 1, "*", "S", "B"}),
       R"({"body":"B","company_id":"default","level_ordinal":1,"segment":"*","subject":"S"})"},
      {"template without end, reference or notes",
       serialize_recurring_template(RecurringTemplate{"default",
                                                      "0001",
                                                      "000001",
                                                      "T",
                                                      Frequency::weekly,
                                                      2025y / January / 1d,
                                                      {},
                                                      2025y / January / 8d,
                                                      true,
                                                      false,
                                                      30,
                                                      "EUR",
                                                      false,
                                                      {},
                                                      {},
                                                      {}}),
       R"({"active":true,"auto_send":false,"company_id":"default","currency":"EUR","end_date":null,"frequency":"weekly",)"
       R"("id":"0001","lines":[],"next_run":"2025-01-08","notes":null,"payment_term_days":30,)"
       R"("prices_include_vat":false,"reference":null,"relation_id":"000001","start_date":"2025-01-01","title":"T"})"},
      {"frequency word", core::to_json(Frequency::yearly), R"("yearly")"},
      {"audit entry of the system", serialize_audit_entry({7, {}, "finalize", {}, {}, {}, "2025-01-31 10:00:00"}),
       R"({"action":"finalize","created_at":"2025-01-31 10:00:00","detail":null,"entity":null,"entity_id":null,"id":7,"user_id":null})"},
      {"booking result", serialize_book_result({"B-1", "VF-7", false}),
       R"({"already_booked":false,"booking_ref":"B-1","document_number":"VF-7"})"},
  };
  for (const auto& c : cases) {
    // All cases share one check, so the name is what tells a failing case apart.
    SCOPED_TRACE(c.name);
    // Comparing text instead of parsed JSON makes member order and number spelling count.
    EXPECT_EQ(core::json_text(c.value), c.text);
  }
}

}  // namespace
