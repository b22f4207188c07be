// The bookkeeping application's answer to a booking. Read more strictly than a request body:
// all three members are required, null is never accepted, and nothing but white space may
// follow the value.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace kestrune::domain {

struct BookResult {
  std::string booking_ref;      // the booking's reference in the bookkeeping application
  std::string document_number;  // the booked document's number there
  bool already_booked = false;  // the invoice had been booked before

  bool operator==(const BookResult&) const = default;
};

inline auto record_table(std::type_identity<BookResult>) {
  using B = BookResult;
  return core::record<B>("BookResult", core::required("booking_ref", &B::booking_ref),
                         core::required("document_number", &B::document_number),
                         core::required("already_booked", &B::already_booked));
}

// Reads the whole answer body as a BookResult, as an object or a three-element array.
// Throws core::JsonFault: a wrong value, a missing or duplicate member, more than 127 open
// levels, or anything but white space after the value ("trailing characters").
BookResult read_book_result(std::string_view body);

// The three members, for the booking route's answer.
inline nlohmann::json serialize_book_result(const BookResult& result) { return core::to_json(result); }

}  // namespace kestrune::domain
