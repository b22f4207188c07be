/*
 * Checks the JSON form in which a list of invoice lines is kept, in both directions. lines_to_json
 * has one exact output, compared byte for byte, and throws on text it cannot encode.
 * lines_from_json accepts several spellings of the same line, but answers an empty list as soon as
 * one part of the text is faulty. The accepted and refused spellings sit in two tables, one for
 * each side of that border.
 */
#include "storage/line_lists.hpp"

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using domain::InvoiceLine;
using testing::sample_line;

// Unset optional members are written as null and not left out, while an empty unit stays "". The
// member order is part of the expected text, so reordering the members breaks this test.
TEST(LineLists, WritesCompactObjectsInDeclaredMemberOrder) {
  EXPECT_EQ(lines_to_json({}), "[]");

  InvoiceLine bare = sample_line(-1, "Uren");
  const std::string bare_text = R"({"line_nr":-1,"line_type":"item","description":"Uren","quantity":"2","unit":null,)"
                                R"("unit_price":"42.50","vat":"standard","discount_pct":null,"catalog_item_id":null})";
  EXPECT_EQ(lines_to_json({bare}), "[" + bare_text + "]");

  InvoiceLine full = sample_line(2, "\"Caf\xc3\xa9\"\\ \b\t\n\f\r\x01\x1f");
  full.line_type = domain::LineType::text;
  full.quantity = "1.50";
  full.unit = "";
  full.vat = domain::VatTreatment::reverse;
  full.discount_pct = "1e1";
  full.catalog_item_id = "ART-00001";
  EXPECT_EQ(lines_to_json({full, bare}),
            R"([{"line_nr":2,"line_type":"text","description":"\"Caf)"
            "\xc3\xa9"
            R"(\"\\ \b\t\n\f\r\u0001\u001f","quantity":"1.50","unit":"","unit_price":"42.50",)"
            R"("vat":"reverse","discount_pct":"1e1","catalog_item_id":"ART-00001"},)" +
                bare_text + "]");
}

// The byte 0xff occurs nowhere in valid UTF-8. Writing throws instead of replacing it, so bad text
// cannot be stored unnoticed.
TEST(LineLists, WritingTextThatIsNoUtf8Fails) { EXPECT_ANY_THROW(lines_to_json({sample_line(1, "\xff")})); }

TEST(LineLists, ReadsBackWhatItWrote) {
  EXPECT_TRUE(lines_from_json("[]").empty());
  InvoiceLine full = sample_line(2, "Caf\xc3\xa9 \"\\\n\x01");
  full.line_type = domain::LineType::text;
  full.unit = "";
  full.vat = domain::VatTreatment::exempt;
  full.discount_pct = "12.50";
  full.catalog_item_id = "ART-00001";
  // The extreme line numbers need exact integers: a detour through double would round INT64_MAX.
  const std::vector<InvoiceLine> lines = {full, sample_line(INT64_MIN), sample_line(INT64_MAX)};
  EXPECT_EQ(lines_from_json(lines_to_json(lines)), lines);
}

TEST(LineLists, ReadsLinesTheWayABodyLineReads) {
  InvoiceLine plain = sample_line(1);
  struct Case {
    const char* name;
    const char* text;
  };
  // A line may also be an array, read by position in the order the writer uses for members. Seven
  // entries end at vat and leave discount_pct and catalog_item_id unset; nine give both. In
  // objects, a missing line_type reads as item and unknown members are skipped.
  const Case cases[] = {
      {"members in another order with white space and an extra member",
       " [ {\"vat\" : \"standard\",\n\"unit_price\":\"42.50\",\t\"extra\":{\"a\":[1]},\"quantity\":\"2\","
       "\r\"description\":\"Uren\",\"line_nr\":1} ] \n"},
      {"array of seven", R"([[1,"item","Uren","2",null,"42.50","standard"]])"},
      {"array of nine", R"([[1,"item","Uren","2",null,"42.50","standard",null,null]])"},
      {"vat as a unit variant object",
       R"([{"line_nr":1,"description":"Uren","quantity":"2","unit_price":"42.50","vat":{"standard":null}}])"},
      {"explicit nulls",
       R"([{"line_nr":1,"description":"Uren","quantity":"2","unit":null,"unit_price":"42.50","vat":"standard","discount_pct":null}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_from_json(c.text), std::vector<InvoiceLine>{plain});
  }
}

// A fault gives an empty list and no exception, so a caller cannot tell it from a stored "[]".
// Valid neighbours are lost too, as the case with the second of three shows.
TEST(LineLists, AnyFaultLosesTheWholeList) {
  const char* good = R"({"line_nr":1,"description":"Uren","quantity":"2","unit_price":"42.50","vat":"standard"})";
  struct Case {
    const char* name;
    std::string text;
  };
  // Some borders are narrow: six array entries lack vat and ten are one too many, and null is fine
  // for unit but not for line_type.
  const Case cases[] = {
      {"empty text", ""},
      {"null", "null"},
      {"an object instead of an array", good},
      {"missing vat", R"([{"line_nr":1,"description":"Uren","quantity":"2","unit_price":"42.50"}])"},
      {"fractional line_nr", R"([{"line_nr":1.5,"description":"U","quantity":"2","unit_price":"1","vat":"zero"}])"},
      {"quoted line_nr", R"([{"line_nr":"1","description":"U","quantity":"2","unit_price":"1","vat":"zero"}])"},
      {"quantity as a number", R"([{"line_nr":1,"description":"U","quantity":2,"unit_price":"1","vat":"zero"}])"},
      {"vat in capitals", R"([{"line_nr":1,"description":"U","quantity":"2","unit_price":"1","vat":"ZERO"}])"},
      {"line_type null",
       R"([{"line_nr":1,"line_type":null,"description":"U","quantity":"2","unit_price":"1","vat":"zero"}])"},
      {"a member twice",
       R"([{"line_nr":1,"line_nr":2,"description":"U","quantity":"2","unit_price":"1","vat":"zero"}])"},
      {"array of six", R"([[1,"item","Uren","2",null,"42.50"]])"},
      {"array of ten", R"([[1,"item","Uren","2",null,"42.50","standard",null,null,null]])"},
      {"comma before the bracket", std::string("[") + good + ",]"},
      {"text after the bracket", std::string("[") + good + "] x"},
      {"second of three faulty", std::string("[") + good + R"(,{"line_nr":2},)" + good + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(lines_from_json(c.text).empty());
  }
  // Shows that the good line reads on its own, so the cases built from it fail through the fault
  // added to them.
  EXPECT_EQ(lines_from_json(std::string("[") + good + "]").size(), 1u);
}

}  // namespace
}  // namespace kestrune::storage
