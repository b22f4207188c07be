// Bookings of documents in the ledger, in `ledger_bookings`: at most one per company and
// document (the key), written when the bookkeeping application has accepted a booking.
#pragma once

#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct LedgerBooking {
  std::string booking_ref;
  std::string document_number;

  bool operator==(const LedgerBooking&) const = default;
};

// The document's booking; empty when it has none. Throws ApiError::storage.
std::optional<LedgerBooking> find_ledger_booking(Tx& tx, const std::string& company_id,
                                                 const std::string& invoice_id);

}  // namespace kestrune::storage
