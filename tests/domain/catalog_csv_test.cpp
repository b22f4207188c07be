/*
 * Tests reading and writing a catalog as CSV: first the readers for single cells, then a whole
 * import, then the export and the way back. An import works through three callbacks that list,
 * create and update items; FakeCatalog supplies them over a vector and throws on a bad price,
 * which makes the row fail. Rows match listed items by description without regard to case, so a
 * good row either creates an item or replaces one. dump() and summary() turn state and result into
 * text for the case table.
 */
#include "domain/catalog_csv.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/api_error.hpp"
#include "domain/decimal_field.hpp"

namespace kestrune::domain {
namespace {

// --- cell readers ---------------------------------------------------------------------------

TEST(ParseImportPrice, DecimalCommaAndThousands) {
  // The reader rewrites marks and does not judge the result. Where both marks occur the later one
  // is the decimal mark: 1.234,56 loses its dot and becomes 1234.56. With commas alone each
  // becomes a dot, so 1,250 means one and a quarter, and 1,234,567 turns into 1.234.567, which is
  // no number and makes its row fail during an import. Spaces go, the no-break space included, but
  // a euro sign stays and fails the row too.
  const std::pair<const char*, const char*> cases[] = {
      {"12,50", "12.50"},
      {"12.50", "12.50"},
      {"1.234,56", "1234.56"},
      {"1,234.56", "1234.56"},
      {"1.234.567,89", "1234567.89"},
      {"1 234,56", "1234.56"},
      {"1\u00a0234,56", "1234.56"},
      {" 7 ", "7"},
      {"1.250", "1.250"},
      {"1,250", "1.250"},
      {"1,234,567", "1.234.567"},
      {"\u20ac 12,50", "\u20ac12.50"},
      {"-5,00", "-5.00"},
      {"1e3", "1e3"},
      {"", ""},
  };
  for (const auto& [cell, want] : cases) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(parse_import_price(cell), want);
  }
}

TEST(ParseImportWords, VatKindAndBool) {
  // Words match whole, after trimming and without regard to case. What is not recognized becomes
  // standard: 9% is reduced, but 9 % with a space inside falls through to standard without an
  // error.
  const std::pair<const char*, VatTreatment> vats[] = {
      {"0", VatTreatment::zero},          {"0%", VatTreatment::zero},
      {" Nul ", VatTreatment::zero},      {"ZERO", VatTreatment::zero},
      {"6", VatTreatment::reduced},       {"9%", VatTreatment::reduced},
      {"Laag", VatTreatment::reduced},    {"reduced", VatTreatment::reduced},
      {"vrij", VatTreatment::exempt},     {"Vrijgesteld", VatTreatment::exempt},
      {"exempt", VatTreatment::exempt},   {"VERLEGD", VatTreatment::reverse},
      {"reverse", VatTreatment::reverse}, {"21", VatTreatment::standard},
      {"hoog", VatTreatment::standard},   {"", VatTreatment::standard},
      {"9 %", VatTreatment::standard},
  };
  for (const auto& [cell, want] : vats) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(parse_import_vat(cell), want);
  }
  const std::pair<const char*, ItemKind> kinds[] = {
      {"uur", ItemKind::service},      {" Dienst", ItemKind::service}, {"DIENSTEN", ItemKind::service},
      {"service", ItemKind::service},  {"product", ItemKind::product}, {"", ItemKind::product},
      {"services", ItemKind::product},
  };
  for (const auto& [cell, want] : kinds) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(parse_import_kind(cell), want);
  }
  for (const char* yes : {"1", "j", "Y", "ja", "Yes", "TRUE", "incl", " inclusief "}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(parse_import_bool(yes));
  }
  for (const char* no : {"0", "", "nee", "false", "inclusive", "2"}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(parse_import_bool(no));
  }
}

TEST(ImportDelimiter, MoreSemicolonsThanCommas) {
  // The count covers the first line alone, and commas win unless semicolons outnumber them. A
  // leading empty line therefore counts 0 to 0 and gives a comma, whatever follows.
  EXPECT_EQ(import_delimiter("a;b;c\n1,2"), ';');
  EXPECT_EQ(import_delimiter("a,b"), ',');
  EXPECT_EQ(import_delimiter("a;b,c"), ',');  // a tie
  EXPECT_EQ(import_delimiter("abc"), ',');
  EXPECT_EQ(import_delimiter("\na;b;c"), ',');        // an empty first line
  EXPECT_EQ(import_delimiter("\"a;b;c\",d\n"), ';');  // quoted ones count too
}

// --- import ---------------------------------------------------------------------------------

// A catalog in memory that refuses what the catalog rules refuse about prices.
struct FakeCatalog {
  std::vector<CatalogItem> items;
  int next_id = 1;

  static void check_price(const CatalogItem& item) {
    const auto price = read_decimal_text(item.unit_price);
    if (!price || price->is_negative()) throw core::ApiError::validation("error.catalog.invalid_price");
  }

  // The callbacks hold a pointer to this object, so it must stay in place and outlive them.
  CatalogImportActions actions() {
    return {
        .list_items =
            [this] {
              // A sorted copy, so later changes to the catalog do not reach a list already handed
              // out. Comparison is by byte: Koffie comes before koffie, and equal descriptions
              // keep their stored order. That decides which of two items with the same key is
              // listed last.
              auto sorted = items;
              std::stable_sort(sorted.begin(), sorted.end(),
                               [](const auto& a, const auto& b) { return a.description < b.description; });
              return sorted;
            },
        .create_item =
            [this](const CatalogItem& item) {
              // The check comes before the number is taken, so a refused row leaves no gap in the
              // ids.
              check_price(item);
              char id[16];
              std::snprintf(id, sizeof id, "ART-%05d", next_id++);
              items.push_back(item);
              items.back().id = id;
              return std::string(id);
            },
        .update_item =
            [this](const CatalogItem& item) {
              // A refused price leaves the stored item as it was. Otherwise the item is replaced
              // whole, and whatever the caller left empty, such as tiers, is lost.
              check_price(item);
              auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == item.id; });
              if (it == items.end()) throw core::ApiError::not_found("CatalogItem", item.id);
              *it = item;
            },
    };
  }

  // "ART-00001 kind|description|unit|price|vat|incl" per item, in stored order.
  std::string dump() const {
    std::string out;
    for (const auto& i : items) {
      out += (out.empty() ? "" : "; ") + i.id + " " + std::string(word(i.kind)) + "|" + i.description + "|" +
             i.unit.value_or("-") + "|" + i.unit_price + "|" + std::string(word(i.vat)) + "|" +
             (i.price_includes_vat ? "incl" : "excl");
      if (!i.tiers.empty() || !i.components.empty() || !i.charge_ids.empty()) out += " +children";
    }
    return out;
  }
};

std::string summary(const CatalogImportResult& r) {
  std::string errors;
  for (const auto& e : r.errors) errors += (errors.empty() ? "" : ",") + e;
  return "created=" + std::to_string(r.created) + " updated=" + std::to_string(r.updated) +
         " skipped=" + std::to_string(r.skipped) + " errors=[" + errors + "]";
}

struct ImportCase {
  const char* name;
  std::vector<CatalogItem> before;
  std::string content;
  const char* want_summary;  // or the refusal's key
  const char* want_items;
};

// The kind is service, unlike the importer's fallback of product, so an update from a file without
// a kind column shows up in the dump.
CatalogItem stored(const char* id, const char* description) {
  CatalogItem item;
  item.company_id = "c1";
  item.id = id;
  item.kind = ItemKind::service;
  item.description = description;
  item.unit_price = "1.00";
  return item;
}

CatalogItem bundle(const char* id, const char* description) {
  CatalogItem item = stored(id, description);
  item.tiers = {{5, "0.90"}};
  item.components = {{"ART-9", "2", ""}};
  item.charge_ids = {"CHG-0001"};
  return item;
}

TEST(ImportCatalogCsv, Table) {
  // The tarief cell 9 is read twice, as price 9 and as the reduced rate. After an empty first line
  // the delimiter is a comma, so omschrijving;prijs is one unknown column and the file is refused.
  // Of Koffie and koffie the second is listed last and is the one replaced. A lone byte order mark
  // is not blank content, so it fails for its missing columns instead.
  const ImportCase cases[] = {
      // good files
      {"dutch semicolon file, a later row updates the item an earlier row created",
       {},
       "artikel;bedrag\nKoffie;2,50\nkoffie;3,00\n",
       "created=1 updated=1 skipped=0 errors=[]",
       "ART-00001 product|koffie|-|3.00|standard|excl"},
      {"english comma file with every column",
       {},
       "description,unit,unit_price,vat,kind,price_includes_vat\nAdvies,uur,95.00,21,service,false\n"
       "Thee, doos ,\" 1.234,56 \",laag,product,ja\n",
       "created=2 updated=0 skipped=0 errors=[]",
       "ART-00001 service|Advies|uur|95.00|standard|excl; ART-00002 product|Thee|doos|1234.56|reduced|incl"},
      {"header cells trimmed and lower-cased",
       {},
       " Omschrijving ;PRIJS;Eenheid\nZeep;1;stuk\n",
       "created=1 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Zeep|stuk|1|standard|excl"},
      {"one tarief column gives price and vat",
       {},
       "omschrijving,tarief\nKoffie,9\n",
       "created=1 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Koffie|-|9|reduced|excl"},
      {"left-most matching column wins",
       {},
       "naam,omschrijving,prijs\nLinks,Rechts,1\n",
       "created=1 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Links|-|1|standard|excl"},
      {"short rows read missing cells as empty, long rows drop extra cells",
       {},
       "omschrijving;prijs;btw;eenheid\nKort;2\nLang;3;0;kg;extra;meer\n",
       "created=2 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Kort|-|2|standard|excl; ART-00002 product|Lang|kg|3|zero|excl"},
      {"byte order mark before the header",
       {},
       "\xEF\xBB\xBFomschrijving;prijs;btw\nKoffie;2,50;9\n",
       "created=1 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Koffie|-|2.50|reduced|excl"},
      {"quoted fields hold delimiters, line breaks and quotes",
       {},
       "omschrijving;prijs\n\"Koffie; zwart\";\"2,50\"\n\"Thee\r\nmet \"\"melk\"\"\";1\n",
       "created=2 updated=0 skipped=0 errors=[]",
       "ART-00001 product|Koffie; zwart|-|2.50|standard|excl; ART-00002 product|Thee\r\nmet "
       "\"melk\"|-|1|standard|excl"},
      {"crlf line ends and empty lines",
       {},
       "omschrijving,prijs\r\n\r\nA,1\r\n\r\nB,2\r\n",
       "created=2 updated=0 skipped=0 errors=[]",
       "ART-00001 product|A|-|1|standard|excl; ART-00002 product|B|-|2|standard|excl"},
      {"header only", {}, "omschrijving;prijs\n", "created=0 updated=0 skipped=0 errors=[]", ""},

      // matching existing items
      {"of two items sharing a key the one listed last is updated",
       {stored("A1", "Koffie"), stored("A2", "koffie")},
       "omschrijving,prijs\nKOFFIE,4\n",
       "created=0 updated=1 skipped=0 errors=[]",
       "A1 service|Koffie|-|1.00|standard|excl; A2 product|KOFFIE|-|4|standard|excl"},
      {"an update drops tiers, components and charge links and resets the kind",
       {bundle("B1", "Pakket")},
       "omschrijving,prijs\n  pakket ,10\n",
       "created=0 updated=1 skipped=0 errors=[]",
       "B1 product|pakket|-|10|standard|excl"},
      {"unicode lower-casing matches accented capitals",
       {stored("E1", "\u00c9clair")},
       "omschrijving,prijs\n\u00e9clair,2\n",
       "created=0 updated=1 skipped=0 errors=[]",
       "E1 product|\u00e9clair|-|2|standard|excl"},

      // bad rows
      {"a price that reads as no number fails its row by record number",
       {},
       "omschrijving,prijs\nGoed,1\nSlecht,abc\n",
       "created=1 updated=0 skipped=1 errors=[3]",
       "ART-00001 product|Goed|-|1|standard|excl"},
      {"negative, empty, currency-signed and ambiguous prices fail",
       {},
       "omschrijving;prijs\nA;-5,00\nB;\nC;\u20ac 12,50\nD;1,234,567\n",
       "created=0 updated=0 skipped=4 errors=[2,3,4,5]",
       ""},
      {"rows without description are skipped without an error",
       {},
       "omschrijving;prijs\n;5\n   ;6\n;;;\nEcht;7\n",
       "created=1 updated=0 skipped=3 errors=[]",
       "ART-00001 product|Echt|-|7|standard|excl"},
      {"a record with text after a closing quote is rejected; records, not lines, are counted",
       {},
       "omschrijving,prijs\n\"A\nB\",1\n\"C\"x,2\nD,3\n",
       "created=2 updated=0 skipped=1 errors=[3]",
       "ART-00001 product|A\nB|-|1|standard|excl; ART-00002 product|D|-|3|standard|excl"},
      {"an unterminated quote rejects the rest of the file as one record",
       {},
       "omschrijving,prijs\nA,1\n\"B,2\nC,3\n",
       "created=1 updated=0 skipped=1 errors=[3]",
       "ART-00001 product|A|-|1|standard|excl"},

      // refused files
      {"blank content", {}, " \n\t\r\n ", "error.catalog.import_empty", ""},
      {"a header without price column", {}, "omschrijving;Prijs (EUR)\nA;1\n", "error.catalog.import_no_columns", ""},
      {"a header without description column", {}, "code,prijs\nA,1\n", "error.catalog.import_no_columns", ""},
      {"a semicolon file after an empty line reads with the comma",
       {},
       "\nomschrijving;prijs\nA;1\n",
       "error.catalog.import_no_columns",
       ""},
      {"an unreadable header", {}, "\"omschrijving\"x,prijs\nA,1\n", "error.catalog.import_failed", ""},
      {"only a byte order mark", {}, "\xEF\xBB\xBF", "error.catalog.import_no_columns", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalog catalog{c.before};
    std::string got;
    try {
      // A bad row is reported in the result and the import goes on; an ApiError that gets out of
      // the call means the whole file was refused.
      got = summary(import_catalog_csv(c.content, "c1", catalog.actions()));
    } catch (const core::ApiError& e) {
      got = e.error_key();
    }
    EXPECT_EQ(got, c.want_summary);
    EXPECT_EQ(catalog.dump(), c.want_items);
    for (const auto& item : catalog.items) EXPECT_EQ(item.company_id, "c1");
  }
}

TEST(ImportCatalogCsv, AnItemGoneBeforeItsUpdateFailsItsRow) {
  FakeCatalog catalog{{stored("A1", "Weg")}};
  auto actions = catalog.actions();
  const auto list = actions.list_items;
  // The importer gets the item in its list, but the catalog is empty by the time it updates it.
  // update_item then throws not_found, which costs record 2 alone: record 3 matches nothing and is
  // created.
  actions.list_items = [&] {
    auto items = list();
    catalog.items.clear();  // deleted by another request after the listing
    return items;
  };
  const auto result = import_catalog_csv("omschrijving,prijs\nweg,1\nNieuw,2\n", "c1", actions);
  EXPECT_EQ(summary(result), "created=1 updated=0 skipped=1 errors=[2]");
}

TEST(ImportCatalogCsv, ListingFailureEndsTheImportBeforeAnyRow) {
  FakeCatalog catalog;
  auto actions = catalog.actions();
  // Unlike an error from creating or updating, this one belongs to no row, so it goes through to
  // the caller.
  actions.list_items = []() -> std::vector<CatalogItem> { throw core::ApiError::storage("disk I/O error"); };
  EXPECT_THROW(import_catalog_csv("omschrijving,prijs\nA,1\n", "c1", actions), core::ApiError);
  EXPECT_TRUE(catalog.items.empty());
}

// --- export ---------------------------------------------------------------------------------

TEST(WriteCatalogCsv, ByteExact) {
  EXPECT_EQ(write_catalog_csv({}), "kind,description,unit,unit_price,vat,price_includes_vat\n");

  CatalogItem quoted = stored("1", "Zeep, \"groen\"\nlos");
  quoted.kind = ItemKind::product;
  quoted.unit = "stuk";
  quoted.vat = VatTreatment::reduced;
  quoted.price_includes_vat = true;
  CatalogItem bare = bundle("2", " appel met spaties ");
  bare.unit_price = " 1e3 ";
  bare.vat = VatTreatment::reverse;
  // A cell is quoted when it holds a comma, a quote or a line break, and inner quotes are doubled.
  // Blanks alone do not lead to quotes and are written untrimmed. The unset unit becomes an empty
  // cell, and the bundle's tiers, components and charges have no column.
  EXPECT_EQ(write_catalog_csv({quoted, bare}),
            "kind,description,unit,unit_price,vat,price_includes_vat\n"
            "product,\"Zeep, \"\"groen\"\"\nlos\",stuk,1.00,reduced,true\n"
            "service, appel met spaties ,, 1e3 ,reverse,false\n");
}

TEST(WriteCatalogCsv, ImportOfTheExportReproducesTheItems) {
  std::vector<CatalogItem> items;
  const VatTreatment vats[] = {VatTreatment::standard, VatTreatment::reduced, VatTreatment::zero, VatTreatment::exempt,
                               VatTreatment::reverse};
  // Item 1 has the price 1e3, item 2 has no unit and must not come back with an empty one, item 3
  // has a comma, quotes and a line break in its description, and item 4 has a semicolon in its
  // unit. The descriptions all differ, so no row updates an earlier one.
  for (int i = 0; i < 5; ++i) {
    CatalogItem item;
    item.company_id = "c1";
    item.kind = i % 2 ? ItemKind::service : ItemKind::product;
    item.description = "Item " + std::to_string(i) + (i == 3 ? ", met \"quote\"\nen regel" : "");
    if (i != 2) item.unit = i == 4 ? "kg;l" : "stuk";
    item.unit_price = i == 1 ? "1e3" : std::to_string(i) + ".25";
    item.vat = vats[i];
    item.price_includes_vat = i % 3 == 0;
    items.push_back(item);
  }
  FakeCatalog catalog;
  // The header has five commas and no semicolon, so kg;l cannot change the delimiter.
  const auto result = import_catalog_csv(write_catalog_csv(items), "c1", catalog.actions());
  EXPECT_EQ(summary(result), "created=5 updated=0 skipped=0 errors=[]");
  ASSERT_EQ(catalog.items.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Ids are not exported; the catalog gave new ones in row order, so they are copied over before
    // whole items are compared.
    items[i].id = catalog.items[i].id;
    EXPECT_EQ(catalog.items[i], items[i]);
  }
}

}  // namespace
}  // namespace kestrune::domain
