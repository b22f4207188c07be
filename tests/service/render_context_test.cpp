/*
 * Checks the names, address lines, language and totals that load_render_context gathers for an
 * invoice. The company row and the settings give the company block, the relation row gives the
 * customer block and the language, and the invoice gives the totals. Tests write their rows first
 * and call load() after, since each call reads the database again. Absent rows lead to fallbacks,
 * while a read that fails ends the load with an error.
 */
#include "service/render_context.hpp"

#include <gtest/gtest.h>

#include "service/relations.hpp"
#include "storage/company_store.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {
namespace {

using storage::testing::error_of;
using storage::testing::MigratedDb;
using storage::testing::sample_invoice;
using Lines = std::vector<std::string>;

class RenderContextTest : public ::testing::Test {
 protected:
  // Overwrites company and id so that the row is the one the sample invoice refers to.
  void relation(domain::Relation r) {
    r.company_id = "acme";
    r.id = "000001";
    relations::create(db.pool(), r);
  }
  RenderContext load() { return load_render_context(db.pool(), "acme", sample_invoice("acme", "d1")); }

  MigratedDb db;
};

TEST_F(RenderContextTest, CompanyWithoutRowOrSettingsHasTheFallbackNameAndNoLines) {
  const RenderContext c = load();
  EXPECT_EQ(c.company_name, "Mijn bedrijf");
  EXPECT_EQ(c.company_lines, Lines{});
  EXPECT_EQ(c.company_iban, std::nullopt);
  // The relation is gone: its id stands for the name, Dutch labels, no address.
  EXPECT_EQ(c.relation_name, "000001");
  EXPECT_EQ(c.relation_lines, Lines{});
  EXPECT_EQ(c.relation_address, std::nullopt);
  EXPECT_EQ(c.lang, domain::DocLang::nl);
  // The totals come from the invoice, so they are there without a company or relation row.
  EXPECT_EQ(c.totals.gross.to_string(), "102.85");
}

TEST_F(RenderContextTest, CompanyLinesInFixedOrderTrimmedAndBlankOnesLeftOut) {
  // The settings are written in another order than the lines come out in. The name keeps its
  // blanks, a blank IBAN counts as absent, and the postcode and city come from company "default"
  // because acme has none of its own.
  storage::ensure_company(db.tx(), "acme", "  Acme ");
  storage::set_setting(db.tx(), "acme", "company_email", "info@acme.nl ");
  storage::set_setting(db.tx(), "acme", "company_iban", "   ");
  storage::set_setting(db.tx(), "acme", "company_vat", "  NL001234567B01 ");
  storage::set_setting(db.tx(), "default", "company_postcode_city", "1234 AB Utrecht");
  storage::set_setting(db.tx(), "acme", "company_address", "Dorpsstraat 1");
  const RenderContext c = load();
  EXPECT_EQ(c.company_name, "  Acme ");
  EXPECT_EQ(c.company_lines, (Lines{"Dorpsstraat 1", "1234 AB Utrecht", "BTW: NL001234567B01", "info@acme.nl"}));
  EXPECT_EQ(c.company_iban, std::nullopt);

  // The line is trimmed, but company_iban keeps the value as typed.
  storage::set_setting(db.tx(), "acme", "company_iban", " NL91ABNA0417164300");
  const RenderContext with_iban = load();
  EXPECT_EQ(with_iban.company_lines[3], "IBAN: NL91ABNA0417164300");
  EXPECT_EQ(with_iban.company_iban, " NL91ABNA0417164300");

  storage::set_setting(db.tx(), "acme", "company_kvk", " 12345678 ");
  EXPECT_EQ(load().company_lines, (Lines{"Dorpsstraat 1", "1234 AB Utrecht", "BTW: NL001234567B01", "KvK: 12345678",
                                         "IBAN: NL91ABNA0417164300", "info@acme.nl"}));
}

TEST_F(RenderContextTest, RelationBlockAndOneLineAddress) {
  // The lines are trimmed but the one-line address is not, so the street with blanks around keeps
  // them there. A blank tax_ident gives no BTW line, and an address of blanks alone gives nullopt.
  const struct {
    const char* name;
    const char* street;
    const char* postal_code;
    const char* city;
    std::optional<std::string> tax_ident;
    Lines lines;
    std::optional<std::string> address;
  } cases[] = {
      {"everything",
       "Kerkweg 2",
       "5678 CD",
       "Zwolle",
       "NL009876543B01",
       {"Kerkweg 2", "5678 CD Zwolle", "BTW: NL009876543B01"},
       "Kerkweg 2, 5678 CD Zwolle"},
      {"only a city", "", "", "Zwolle", std::nullopt, {"Zwolle"}, "Zwolle"},
      {"street with blanks around", "  Kerkweg 2 ", "", "", " ", {"Kerkweg 2"}, "  Kerkweg 2 "},
      {"nothing to show", " ", "", "", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // relation() uses the same id each time, and creating an id that is already stored is refused.
    db.exec("DELETE FROM relations");
    domain::Relation r;
    r.name = "Klant BV";
    r.street = c.street;
    r.postal_code = c.postal_code;
    r.city = c.city;
    r.tax_ident = c.tax_ident;
    r.lang = domain::DocLang::de;
    relation(r);
    const RenderContext context = load();
    EXPECT_EQ(context.relation_name, "Klant BV");
    EXPECT_EQ(context.relation_lines, c.lines);
    EXPECT_EQ(context.relation_address, c.address);
    EXPECT_EQ(context.lang, domain::DocLang::de);
  }
}

TEST_F(RenderContextTest, FailuresOfTheReadsAndTheTotalsEndIt) {
  domain::Invoice bad = sample_invoice("acme", "d1");
  bad.lines[0].quantity = "twee";
  EXPECT_EQ(error_of([&] { load_render_context(db.pool(), "acme", bad); }),
            "Validation: error.invoice.invalid_quantity");

  // A missing table has to end in an error: taken for a missing row, it would put the fallback
  // name on the invoice.
  ASSERT_EQ(db.exec("ALTER TABLE companies RENAME TO companies_gone"), "");
  EXPECT_TRUE(error_of([&] { load(); }).starts_with("Storage: no such table: companies"));
}

}  // namespace
}  // namespace kestrune::service
