/*
 * Checks two helpers of the invoice API in memory, with no request or database involved: the
 * choice of a company from query and body, and the direct writing of a document with its totals as
 * text. Both tests walk a table of named cases, and SCOPED_TRACE puts the case name into a
 * failure. The second holds no expected JSON: it compares the direct writer with the text made
 * from the JSON value.
 */
#include "api/invoices_common.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "domain/invoice.hpp"

namespace kestrune::api {
namespace {

TEST(QueryElseBodyCompany, APresentQueryMemberWinsEvenBlank) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt query;
    Opt body;
    std::string company;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, "default"},    {"query only", Opt(" acme "), std::nullopt, "acme"},
      {"body only", std::nullopt, Opt("acme"), "acme"},      {"blank body", std::nullopt, Opt("  "), "default"},
      {"query over body", Opt("beta"), Opt("acme"), "beta"}, {"empty query over body", Opt(""), Opt("acme"), "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The query is chosen by being present, and blank text turns into "default" after that choice:
    // an empty query beside body "acme" gives "default", not "acme".
    EXPECT_EQ(query_else_body_company(c.query, c.body), c.company);
  }
}

// A listed document is written straight into the answer text: byte for byte the text of its
// JSON value, also when its totals cannot be computed (null) and with texts that need escapes.
TEST(DocumentWithTotals, DirectTextMatchesTheJsonValue) {
  using domain::InvoiceLine;
  const auto line = [](std::string description, std::string quantity, std::string price, domain::VatTreatment vat,
                       std::optional<std::string> discount) {
    InvoiceLine l;
    l.line_nr = 1;
    l.description = std::move(description);
    l.quantity = std::move(quantity);
    l.unit_price = std::move(price);
    l.vat = vat;
    l.discount_pct = std::move(discount);
    return l;
  };
  struct Case {
    const char* name;
    std::vector<InvoiceLine> lines;
    // Notes cover quotes, a backslash and control bytes, and a NUL that survives through the
    // explicit length 6. The broken_text case adds bytes that are not valid UTF-8.
    std::optional<std::string> notes;
    std::optional<std::string> discount;
  } cases[] = {
      {"no_lines", {}, std::nullopt, std::nullopt},
      {"groups_and_discount",
       {line("Uur", "1.5", "80", domain::VatTreatment::standard, "10"),
        line("Boek", "2", "12.35", domain::VatTreatment::reduced, std::nullopt),
        line("Export", "1", "100", domain::VatTreatment::zero, std::nullopt)},
       std::string("M\xC3\xBCller \"q\" \\ /\x01\n\t\x7f"),
       "2.5"},
      {"broken_line_has_no_totals",
       {line("x", "abc", "1", domain::VatTreatment::standard, std::nullopt)},
       std::string("nul\0in", 6),
       std::nullopt},
      {"broken_text",
       {line("\xff\xC3(", "1", "1", domain::VatTreatment::exempt, std::nullopt)},
       "\xED\xA0\x80",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    domain::Invoice doc;
    doc.company_id = "default";
    doc.id = "f-1";
    doc.relation_id = "000001";
    doc.lines = c.lines;
    doc.notes = c.notes;
    doc.discount_pct = c.discount;
    std::string out;
    // The writer appends, so out has to start empty for each case.
    append_document_with_totals(out, doc);
    EXPECT_EQ(out, core::json_text(document_with_totals(doc)));
  }
}

}  // namespace
}  // namespace kestrune::api
