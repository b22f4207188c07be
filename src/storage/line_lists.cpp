#include "storage/line_lists.hpp"

#include <nlohmann/json.hpp>

#include "core/json_or_null.hpp"
#include "core/record.hpp"
#include "domain/records/document.hpp"

namespace kestrune::storage {

namespace {}  // namespace

std::string lines_to_json(const std::vector<domain::InvoiceLine>& lines) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& line : lines) {
    nlohmann::ordered_json o;
    o["line_nr"] = line.line_nr;
    o["line_type"] = std::string(domain::word(line.line_type));
    o["description"] = line.description;
    o["quantity"] = line.quantity;
    o["unit"] = core::json_or_null<nlohmann::ordered_json>(line.unit);
    o["unit_price"] = line.unit_price;
    o["vat"] = std::string(domain::word(line.vat));
    o["discount_pct"] = core::json_or_null<nlohmann::ordered_json>(line.discount_pct);
    o["catalog_item_id"] = core::json_or_null<nlohmann::ordered_json>(line.catalog_item_id);
    array.push_back(std::move(o));
  }
  // Compact, non-ASCII written as UTF-8; invalid UTF-8 throws.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

std::vector<domain::InvoiceLine> lines_from_json(std::string_view text) {
  // The reader of document bodies, so a stored line reads exactly as a line of a body does;
  // only whitespace may follow the list.
  try {
    core::JsonReader in(text);
    auto lines = core::JsonForm<std::vector<domain::InvoiceLine>>::read(in, nullptr);
    if (in.peek()) return {};
    return lines;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace kestrune::storage
