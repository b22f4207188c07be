/*
 * Turns CSV text into catalog items and items back into CSV text. The import picks a delimiter,
 * resolves the header record to column positions once, then reads record after record into one
 * reused buffer, builds an item from each and updates or creates it through the caller's actions.
 * A map from folded description to item id decides between the two and grows as rows are created,
 * so a later row of the same file can update an item an earlier row made. The export writes a
 * fixed header whose names are all among the import's aliases, so the import finds its columns
 * again.
 */
#include "domain/catalog_csv.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/api_error.hpp"
#include "core/csv.hpp"
#include "core/text.hpp"

namespace kestrune::domain {

namespace {

// "tarief" stands for both price and VAT, so one column of that name can fill both.
constexpr std::array<std::string_view, 6> kDescriptionAliases{"description", "omschrijving", "naam",
                                                              "name",        "product",      "artikel"};
constexpr std::array<std::string_view, 6> kPriceAliases{"unit_price", "price",  "prijs",
                                                        "bedrag",     "tarief", "stukprijs"};
constexpr std::array<std::string_view, 2> kUnitAliases{"unit", "eenheid"};
constexpr std::array<std::string_view, 4> kVatAliases{"vat", "btw", "btw-tarief", "tarief"};
constexpr std::array<std::string_view, 3> kKindAliases{"kind", "soort", "type"};
constexpr std::array<std::string_view, 4> kIncludesVatAliases{"price_includes_vat", "incl_btw", "incl", "inclusief"};

std::string folded(std::string_view cell) { return core::lower_case(core::trim_white_space(cell)); }

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Positions in the header record, applied to every data record. An empty position means the header
// has no such column, and cell_of then yields an empty cell.
struct ImportColumns {
  std::optional<std::size_t> description;
  std::optional<std::size_t> unit_price;
  std::optional<std::size_t> unit;
  std::optional<std::size_t> vat;
  std::optional<std::size_t> kind;
  std::optional<std::size_t> price_includes_vat;
};

// The trimmed cell of a column, empty when the column is missing or the record too short;
// the export's formula guard is taken off.
std::string_view cell_of(const std::vector<std::string>& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  // The result is a view into `record`, so whatever is kept must be copied before the next record
  // is read into the same vector.
  return core::without_formula_guard(core::trim_white_space(record[*column]));
}

// Does not set the id; the import loop does that for a row that matches an existing item. Missing
// columns fall to what the cell readers make of an empty cell: kind product, an empty price text,
// VAT standard, price without VAT.
CatalogItem item_of_row(const std::vector<std::string>& record, const ImportColumns& columns,
                        const std::string& company_id) {
  CatalogItem item;
  item.company_id = company_id;
  item.kind = parse_import_kind(cell_of(record, columns.kind));
  item.description = std::string(cell_of(record, columns.description));
  const std::string_view unit = cell_of(record, columns.unit);
  // An empty cell leaves the unit at its default instead of storing an empty text.
  if (!unit.empty()) item.unit = std::string(unit);
  // Text that is no number passes through here; such a row is only refused if the create or update
  // action throws.
  item.unit_price = parse_import_price(cell_of(record, columns.unit_price));
  item.vat = parse_import_vat(cell_of(record, columns.vat));
  item.price_includes_vat = parse_import_bool(cell_of(record, columns.price_includes_vat));
  return item;
}

}  // namespace

std::string parse_import_price(std::string_view cell) {
  std::string text = core::remove_white_space(cell);
  // The separator that comes last is taken as the decimal one. Without a comma the text stays as
  // it is, so "1.234" keeps its point and is not read as 1234.
  const std::size_t comma = text.rfind(',');
  if (comma == std::string::npos) return text;
  const std::size_t point = text.rfind('.');
  if (point != std::string::npos && comma < point) {
    // Thousands commas, decimal point.
    std::erase(text, ',');
    return text;
  }
  // A decimal comma, perhaps after thousands points.
  if (point != std::string::npos) std::erase(text, '.');
  // Has to come after the points are erased: "1.234,56" first becomes "1234,56" and then
  // "1234.56". In the other order the new decimal point would be erased as well.
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

VatTreatment parse_import_vat(std::string_view cell) {
  static constexpr std::array<std::string_view, 4> zero{"0", "0%", "nul", "zero"};
  static constexpr std::array<std::string_view, 6> reduced{"6", "9", "6%", "9%", "laag", "reduced"};
  static constexpr std::array<std::string_view, 3> exempt{"vrij", "exempt", "vrijgesteld"};
  static constexpr std::array<std::string_view, 2> reverse{"reverse", "verlegd"};
  // Whole words are compared, after folding: " Laag " is reduced, while "21%" and an empty cell
  // match no list and end as standard.
  const std::string word = folded(cell);
  if (is_one_of(word, zero)) return VatTreatment::zero;
  if (is_one_of(word, reduced)) return VatTreatment::reduced;
  if (is_one_of(word, exempt)) return VatTreatment::exempt;
  if (is_one_of(word, reverse)) return VatTreatment::reverse;
  return VatTreatment::standard;
}

ItemKind parse_import_kind(std::string_view cell) {
  static constexpr std::array<std::string_view, 4> service{"uur", "dienst", "diensten", "service"};
  // The folded text is a temporary that lives until the end of this statement, so the view handed
  // to is_one_of stays valid.
  return is_one_of(folded(cell), service) ? ItemKind::service : ItemKind::product;
}

bool parse_import_bool(std::string_view cell) {
  static constexpr std::array<std::string_view, 8> yes{"1", "j", "y", "ja", "yes", "true", "incl", "inclusief"};
  return is_one_of(folded(cell), yes);
}

std::optional<std::size_t> find_header_column(const std::vector<std::string>& header,
                                              std::span<const std::string_view> aliases) {
  // The header cells form the outer loop, so the position in the header decides and not the order
  // of the aliases. With the header "tarief;prijs" the price column is 0, and the VAT column is 0
  // too.
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name = folded(header[i]);
    if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return i;
  }
  return std::nullopt;
}

char import_delimiter(std::string_view content) {
  // Without a line feed find gives npos, and substr then takes the whole content.
  const std::string_view first_line = content.substr(0, content.find('\n'));
  const auto semicolons = std::count(first_line.begin(), first_line.end(), ';');
  const auto commas = std::count(first_line.begin(), first_line.end(), ',');
  // A tie gives a comma, also when the line holds neither separator.
  return semicolons > commas ? ';' : ',';
}

// Applied to stored items and to incoming rows alike. Both sides must fold the same way, or a row
// would create a second item instead of updating the first.
std::string catalog_match_key(std::string_view description) { return folded(description); }

CatalogImportResult import_catalog_csv(std::string_view content, const std::string& company_id,
                                       const CatalogImportActions& actions) {
  if (core::trim_white_space(content).empty()) throw core::ApiError::validation("error.catalog.import_empty");

  core::CsvReader reader(content, import_delimiter(content));
  std::vector<std::string> record;
  // No record at all reads as a header without columns.
  if (reader.next(record) == core::CsvReader::Result::rejected) {
    throw core::ApiError::validation("error.catalog.import_failed");
  }
  // Only positions are kept, because the loop below overwrites `record`.
  ImportColumns columns{
      .description = find_header_column(record, kDescriptionAliases),
      .unit_price = find_header_column(record, kPriceAliases),
      .unit = find_header_column(record, kUnitAliases),
      .vat = find_header_column(record, kVatAliases),
      .kind = find_header_column(record, kKindAliases),
      .price_includes_vat = find_header_column(record, kIncludesVatAliases),
  };
  if (!columns.description || !columns.unit_price) {
    throw core::ApiError::validation("error.catalog.import_no_columns");
  }

  // Of items sharing a key, the one listed last is the one rows update.
  std::unordered_map<std::string, std::string> ids_by_key;
  for (const CatalogItem& item : actions.list_items()) ids_by_key[catalog_match_key(item.description)] = item.id;

  CatalogImportResult result;
  // Counts records as the reader hands them out, not lines of text; the first data record is row
  // 2.
  std::size_t row = 1;
  for (;;) {
    const auto read = reader.next(record);
    if (read == core::CsvReader::Result::end) break;
    ++row;
    // Captures `row` by reference and so reports the current record. Rows without a description
    // raise `skipped` without passing here: a header, a row with no description and a rejected row
    // give skipped 2 and errors {"3"}.
    const auto fail = [&] {
      ++result.skipped;
      result.errors.push_back(std::to_string(row));
    };
    if (read == core::CsvReader::Result::rejected) {
      fail();
      continue;
    }
    CatalogItem item = item_of_row(record, columns, company_id);
    if (item.description.empty()) {
      ++result.skipped;
      continue;
    }
    std::string key = catalog_match_key(item.description);
    // A row that cannot be written is reported by number; the import goes on.
    try {
      if (const auto found = ids_by_key.find(key); found != ids_by_key.end()) {
        // Only the id comes from the stored item. The other fields are those of the row, so a
        // column absent from the file sends its fallback value to the update and does not keep the
        // stored one.
        item.id = found->second;
        actions.update_item(item);
        ++result.updated;
      } else {
        std::string id = actions.create_item(item);
        // Recorded only once create_item has returned. After a failure the key stays unknown, and
        // a later row with the same description tries to create the item again.
        ids_by_key.emplace(std::move(key), std::move(id));
        ++result.created;
      }
    } catch (const core::ApiError&) {
      // Only ApiError is contained to its row; an exception of another type ends the import and
      // the counts are lost.
      fail();
    }
  }
  return result;
}

void write_catalog_csv_header(core::CsvWriter& writer) {
  writer.write_record({"kind", "description", "unit", "unit_price", "vat", "price_includes_vat"});
}

void write_catalog_csv_record(core::CsvWriter& writer, const CatalogItem& item) {
  // The fields must keep the order of write_catalog_csv_header, as a record carries no names. A
  // missing unit is written as an empty field, which the import treats as not given.
  writer.write_record({word(item.kind), item.description, item.unit ? std::string_view(*item.unit) : "",
                       item.unit_price, word(item.vat), item.price_includes_vat ? "true" : "false"});
}

std::string write_catalog_csv(const std::vector<CatalogItem>& items) {
  core::CsvWriter writer;
  write_catalog_csv_header(writer);
  for (const CatalogItem& item : items) write_catalog_csv_record(writer, item);
  return writer.finish();
}

}  // namespace kestrune::domain
