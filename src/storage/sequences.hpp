// Named per-company counters in `sequences`, and the document numbers drawn from them.
//
// Document number: prefix, issue year, "-", counter padded with zeros to at least four
// digits, from the counter "<word>-<year>" of the company:
//   invoice      word "invoice"  no prefix  2025-0001
//   quote        word "quote"    "OFF-"     OFF-2025-0001
//   order        word "order"    "ORD-"     ORD-2025-0001
//   credit_note  word "credit"   "CN-"      CN-2025-0001
// Values only grow: a counter row starts at 1 and each draw adds exactly 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "domain/enums.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// Draws the next value inside the caller's write transaction: the value is taken only when
// that transaction commits, so a document written in it can never leave a number unused.
// Concurrent callers of one counter get consecutive values, each once. Throws
// ApiError::storage.
std::int64_t next_sequence(Tx& tx, const std::string& company_id, const std::string& name);

// `value` in decimal, padded with zeros to at least `width` digits ("0007"; 12345 stays).
std::string pad_counter(std::int64_t value, int width);

std::string_view counter_word(domain::DocKind kind);
std::string_view number_prefix(domain::DocKind kind);
// "invoice-2025", "credit-2025".
std::string document_counter_name(domain::DocKind kind, int year);
std::string format_document_number(domain::DocKind kind, int year, std::int64_t value);

// Draws the next number of `kind` for an issue date in `year` inside the caller's write
// transaction. Throws ApiError::storage.
std::string next_document_number(Tx& tx, const std::string& company_id, domain::DocKind kind, int year);

}  // namespace kestrune::storage
