/*
 * Checks JSON output against literal texts and then uses that output as the measure for a second
 * path. The first path builds a JSON value with to_json and prints it with json_text; the second
 * writes straight from the record or string with json_text_of and append_json_string. Both have to
 * give the same bytes, so a change to one path needs the same change in the other. A round trip
 * through read_json shows that written records can be read without loss.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/record.hpp"
#include "sample_records.hpp"

namespace {

namespace core = kestrune::core;
using nlohmann::json;

TEST(JsonWriter, CompactSortedAndOnlyNecessaryEscapes) {
  json value = json::object();
  value["b"] = "a/b";
  value["a"] = "\xC3\xA9\xE2\x82\xAC";  // é€ stay as they are
  value["B"] = "q\"b\\s\x01\x1f\b\t\n\f\r\x7f";
  value["\xC3\xA9"] = 1;
  value["_"] = json::array({nullptr, true, -3, 2.5});
  // Keys are ordered by byte value, not by alphabet: B is 0x42, _ is 0x5F, a is 0x61, b is 0x62
  // and é starts with 0xC3.
  EXPECT_EQ(core::json_text(value),
            "{\"B\":\"q\\\"b\\\\s\\u0001\\u001f\\b\\t\\n\\f\\r\x7f\",\"_\":[null,true,-3,2.5],"
            "\"a\":\"\xC3\xA9\xE2\x82\xAC\",\"b\":\"a/b\",\"\xC3\xA9\":1}");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, the three bytes EF BF BD, instead of
  // making the writer fail.
  EXPECT_EQ(core::json_text(json("\xff")), "\"\xEF\xBF\xBD\"");
}

TEST(JsonWriter, RecordsWriteEveryMemberInByteOrder) {
  sample::Invoice doc;
  doc.relation_id = "000001";
  doc.issue_date = std::chrono::year_month_day(std::chrono::year(2024), std::chrono::March, std::chrono::day(1));
  doc.currency = "EUR";
  // Set but empty, so it is written as "", while the optional members left unset are written as
  // null.
  doc.reference = "";
  doc.kind = sample::DocKind::credit_note;
  // Values follow the declaration order of InvoiceLine. The price 1e2 is a string member and has
  // to come out unchanged, not as 100.
  doc.lines.push_back({1, sample::LineType::item, "Uur", "1.50", std::nullopt, "1e2", sample::VatTreatment::reverse,
                       std::nullopt, std::nullopt});
  // The order is that of the key bytes and not of the record table: a line starts with
  // catalog_item_id although its table starts with line_nr.
  EXPECT_EQ(
      core::json_text(core::to_json(doc)),
      R"({"company_id":"","currency":"EUR","discount_pct":null,"due_date":null,"id":"","issue_date":"2024-03-01",)"
      R"("kind":"credit_note","lines":[{"catalog_item_id":null,"description":"Uur","discount_pct":null,)"
      R"("line_nr":1,"line_type":"item","quantity":"1.50","unit":null,"unit_price":"1e2","vat":"reverse"}],)"
      R"("notes":null,"number":null,"oss_country":null,"prices_include_vat":false,"reference":"",)"
      R"("relation_id":"000001","source_id":null,"status":"draft"})");
}

TEST(JsonWriter, DecimalsAreStringsWithTheirOwnScale) {
  sample::DunningLevel level;
  level.id = "0001";
  level.ordinal = 1;
  level.name = "Herinnering";
  level.days_after_due = 14;
  // The trailing zero is part of the value's scale, so 10.50 must not be shortened to 10.5.
  level.fixed_amount = *core::Decimal::parse("10.50");
  level.interest_rate = *core::Decimal::parse("-3.2");
  EXPECT_EQ(core::json_text(core::to_json(level)),
            R"({"active":true,"company_id":"","cost_mode":"none","days_after_due":14,"fixed_amount":"10.50",)"
            R"("id":"0001","include_interest":false,"interest_rate":"-3.2","name":"Herinnering","ordinal":1})");
  EXPECT_EQ(core::to_json(*core::Decimal::parse("0.05")), "0.05");
  // Zero keeps a scale as well: no units with two decimals is written 0.00, not 0.
  EXPECT_EQ(core::to_json(core::Decimal::from_parts(0, 2)), "0.00");
  EXPECT_EQ(core::to_json(core::Decimal::from_int(7)), "7");
}

TEST(JsonWriter, WrittenRecordsReadBackTheSame) {
  sample::Invoice doc;
  doc.company_id = "adm-1";
  doc.id = "f00";
  doc.kind = sample::DocKind::quote;
  doc.number = "OFF-2025-0001";
  doc.relation_id = "r \"1\" /é";
  doc.issue_date = std::chrono::year_month_day(std::chrono::year(2025), std::chrono::December, std::chrono::day(31));
  doc.due_date = std::chrono::year_month_day(std::chrono::year(2026), std::chrono::January, std::chrono::day(30));
  // The table gives currency the default EUR. Reading back an empty string shows that the default
  // does not replace a value that is present.
  doc.currency = "";
  doc.notes = "line\nbreak\ttab\x01";
  doc.status = sample::Status::paid;
  doc.prices_include_vat = true;
  // A negative number, an empty description and every optional member set, against a second line
  // with them unset, so both states make the round trip.
  doc.lines.push_back({-5, sample::LineType::text, "", "0", "st", "-3.2", sample::VatTreatment::zero, "10", "ART-1"});
  doc.lines.push_back({9, sample::LineType::item, "x", "1", std::nullopt, "2", sample::VatTreatment::exempt,
                       std::nullopt, std::nullopt});
  const std::string text = core::json_text(core::to_json(doc));
  // Equality compares each member and each line, so one lost or altered value fails the test.
  EXPECT_EQ(core::read_json<sample::Invoice>(text), doc);

  sample::SaveBody save;
  // 18446744073709551615 is the largest unsigned 64-bit number. It does not fit a signed one and
  // would change if it were read as signed or as a double.
  save.config = json::parse(R"({"url":"https://x/y","n":[1,-1,0.5,18446744073709551615]})");
  const auto back = core::read_json<sample::SaveBody>(core::json_text(core::to_json(save)));
  EXPECT_EQ(back.config, save.config);
  // Credentials were never set, and a default JSON value is null, so null is what has to come
  // back.
  EXPECT_TRUE(back.credentials.is_null());
  EXPECT_FALSE(back.company_id.has_value());
}

// Texts that exercise every escape, bytes around the escaped range and broken UTF-8, which
// the direct writer hands to the library.
const std::string kTrickyTexts[] = {
    "",
    "plain",
    "q\"b\\s/",
    std::string("nul\0inside", 10),
    "\x01\x07\b\t\n\x0b\f\r\x0e\x1f \x7f",
    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 M\xC3\xBCller",
    "\xff",
    "a\xC3",
    "\xC3(",
    "\xED\xA0\x80",
    "\xE0\x80\xAF",
    "\xF4\x90\x80\x80",
    "\xF0\x9F\x98",
    "ok \xC3\xA9 then \xfe\n",
    "\t\"escaped before \xC3",
};

TEST(JsonWriter, DirectStringsMatchTheLibrary) {
  for (const std::string& text : kTrickyTexts) {
    // Starting with a byte already in the buffer proves that the call appends and does not
    // overwrite.
    std::string out = "x";
    core::append_json_string(out, text);
    EXPECT_EQ(out, "x" + core::json_text(json(text))) << testing::PrintToString(text);
  }
}

// Texts are scanned eight bytes at a time: any byte, at any place in and past a word of
// them, is written as the library writes it.
TEST(JsonWriter, DirectStringsMatchTheLibraryWhateverByteAndWherever) {
  // Sixteen bytes, so exactly two words of eight. With one byte inserted the text has seventeen,
  // which leaves one byte past the last full word.
  const std::string plain = "Dorpsstraat 12 B";
  for (int byte = 0; byte < 256; ++byte) {
    // The end position is included, since a byte put there is the one left over after the two
    // words.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain;
      text.insert(at, 1, static_cast<char>(byte));
      std::string out;
      core::append_json_string(out, text);
      // Stops at the first difference, as one mistake could otherwise be reported for thousands of
      // combinations.
      ASSERT_EQ(out, core::json_text(json(text))) << "byte " << byte << " at " << at;
    }
  }
}

TEST(JsonWriter, DirectRecordsMatchTheirJsonValue) {
  for (const std::string& text : kTrickyTexts) {
    SCOPED_TRACE(testing::PrintToString(text));
    sample::Invoice doc;
    doc.company_id = text;
    doc.relation_id = text;
    doc.issue_date = std::chrono::year_month_day(std::chrono::year(2025), std::chrono::February, std::chrono::day(3));
    doc.notes = text;
    doc.kind = sample::DocKind::credit_note;
    doc.lines.push_back(
        {-7, sample::LineType::text, text, "1.50", text, "2", sample::VatTreatment::reverse, std::nullopt, text});
    // The smallest 64-bit integer has no positive counterpart, so a writer that negates first
    // would overflow. The empty discount beside an unset unit separates "" from null.
    doc.lines.push_back(
        {INT64_MIN, sample::LineType::item, "", "", std::nullopt, "", sample::VatTreatment::zero, "", std::nullopt});
    EXPECT_EQ(core::json_text_of(doc), core::json_text(core::to_json(doc)));
    // The second round takes the cases the first left out: an empty list, a due date that is set
    // and a flag that is true.
    doc.lines.clear();
    doc.due_date = doc.issue_date;
    doc.prices_include_vat = true;
    EXPECT_EQ(core::json_text_of(doc), core::json_text(core::to_json(doc)));

    sample::SaveBody save;
    save.name = text;
    // The keys are given as z before a, so a writer that kept the input order would differ from
    // the sorted text.
    save.config = json::parse(R"({"z":[1,-1,0.5,18446744073709551615,null],"a":{"b":"\u00e9"}})");
    // Puts the difficult text inside a free JSON member, so broken UTF-8 is also met in a nested
    // value and not just in string members.
    save.credentials = json(text);
    save.sync_interval_minutes = INT64_MAX;
    EXPECT_EQ(core::json_text_of(save), core::json_text(core::to_json(save)));

    sample::DunningLevel level;
    level.name = text;
    level.fixed_amount = *core::Decimal::parse("-0.050");
    // This is 2^96 - 1, far beyond 64 bits, so the digits cannot be produced through a plain
    // 64-bit integer.
    level.interest_rate = *core::Decimal::parse("79228162514264337593543950335");
    EXPECT_EQ(core::json_text_of(level), core::json_text(core::to_json(level)));

    sample::CatalogItem item{text, {{1, text}, {-2, ""}}, {text, "", text}};
    EXPECT_EQ(core::json_text_of(item), core::json_text(core::to_json(item)));
    // Both lists empty and no text at all, to check brackets and commas when there are no
    // elements.
    EXPECT_EQ(core::json_text_of(sample::CatalogItem{}), core::json_text(core::to_json(sample::CatalogItem{})));
  }
}

}  // namespace
