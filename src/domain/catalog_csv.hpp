// The catalog as a CSV file, both ways.
//
// Import: the first record names the columns, in Dutch or English, found by their trimmed,
// lower-cased header text (the left-most match wins); a description and a price column are
// needed, unit, VAT, kind and price-includes-VAT columns are optional. Fields are separated by
// a semicolon when the first line holds more semicolons than commas, else by a comma. Each
// data record creates an item or updates the item whose description matches it (trimmed,
// lower-cased); prices may carry a decimal comma and thousands separators.
//
// Export: "kind,description,unit,unit_price,vat,price_includes_vat", then one record per item
// with the texts as stored, comma-separated, quoted only where needed, each record ended by a
// line feed. Tiers, components and charge links are not part of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "domain/catalog.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

// Cell readers; none of them fails.
// White space removed anywhere; then a decimal comma becomes a point and thousands
// separators go: "1.234,56" and "1,234.56" -> "1234.56", "12,50" -> "12.50". Not checked.
std::string parse_import_price(std::string_view cell);
// "0"/"0%"/"nul"/"zero" zero, "6"/"9"/"6%"/"9%"/"laag"/"reduced" reduced,
// "vrij"/"exempt"/"vrijgesteld" exempt, "reverse"/"verlegd" reverse, anything else standard.
VatTreatment parse_import_vat(std::string_view cell);
// "uur"/"dienst"/"diensten"/"service" service, anything else product.
ItemKind parse_import_kind(std::string_view cell);
// "1"/"j"/"y"/"ja"/"yes"/"true"/"incl"/"inclusief" true, anything else false.
bool parse_import_bool(std::string_view cell);

// Position of the left-most header cell that, trimmed and lower-cased, equals an alias.
std::optional<std::size_t> find_header_column(const std::vector<std::string>& header,
                                              std::span<const std::string_view> aliases);

// ';' when the first line (up to the first line feed) holds more semicolons than commas.
char import_delimiter(std::string_view content);

// The key that matches an import row to an item: the description trimmed and lower-cased.
std::string catalog_match_key(std::string_view description);

struct CatalogImportResult {
  std::uint32_t created = 0;
  std::uint32_t updated = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> errors;  // row numbers of failed rows, the header being row 1
};

// What the import does to the stored catalog. Each action throws ApiError on failure.
struct CatalogImportActions {
  // The company's items, ordered by description; read once, after the header checked out.
  std::function<std::vector<CatalogItem>()> list_items;
  // Stores a new item (empty id) and gives its id.
  std::function<std::string(const CatalogItem&)> create_item;
  // Replaces the item of the record's id.
  std::function<void(const CatalogItem&)> update_item;
};

// Imports `content` into `company_id`, row after row; rows that succeeded stay whatever
// follows. Throws ApiError::validation with "error.catalog.import_empty" (blank content),
// "error.catalog.import_failed" (unreadable header record) or
// "error.catalog.import_no_columns" (no description or price column) before anything is
// read or written, and passes on a failure of list_items. A failing create or update only
// counts its row as skipped and lists its number; a row without description is skipped
// silently.
CatalogImportResult import_catalog_csv(std::string_view content, const std::string& company_id,
                                       const CatalogImportActions& actions);

// The export file of `items`, in the order given.
std::string write_catalog_csv(const std::vector<CatalogItem>& items);
// The same file a record at a time: the header, then one record per item.
void write_catalog_csv_header(core::CsvWriter& writer);
void write_catalog_csv_record(core::CsvWriter& writer, const CatalogItem& item);

}  // namespace kestrune::domain
