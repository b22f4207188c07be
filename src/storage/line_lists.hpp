// The stored form of a recurring template's lines (column `lines_json`): a compact JSON array
// of objects, each with all nine members in declared order, absent values as null:
//   [{"line_nr":1,"line_type":"item","description":"Hosting","quantity":"1","unit":null,
//     "unit_price":"25.00","vat":"standard","discount_pct":null,"catalog_item_id":null}]
// Decimal texts are kept exactly as held. The empty list is "[]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/invoice.hpp"

namespace kestrune::storage {

// Throws std::exception when a text is not valid UTF-8 (callers then store "[]").
std::string lines_to_json(const std::vector<domain::InvoiceLine>& lines);

// The lines of a stored text, read like a document body's lines (objects with members in any
// order, or arrays of 7 to 9 values). Never fails: any fault anywhere gives the empty list.
std::vector<domain::InvoiceLine> lines_from_json(std::string_view text);

}  // namespace kestrune::storage
