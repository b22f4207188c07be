// Bookings of documents in the ledger, in `ledger_bookings`: at most one per company and
// document (the key), written when the bookkeeping application has accepted a booking.
#pragma once

#include <optional>
#include <string>

#include "storage/pool.hpp"

#include "storage/pool.hpp"

namespace kestrune::storage {

struct LedgerBooking {
  std::string booking_ref;
  std::string document_number;

  bool operator==(const LedgerBooking&) const = default;
};

// The document's booking; empty when it has none. Throws ApiError::storage.
std::optional<LedgerBooking> find_ledger_booking(Tx& tx, const std::string& company_id, const std::string& invoice_id);

// Writes the document's booking, replacing an earlier one with the new reference, number and
// time. Throws ApiError::storage (also when the document does not exist in the company).
void upsert_ledger_booking(Tx& tx, const std::string& company_id, const std::string& invoice_id,
                           const LedgerBooking& booking);

}  // namespace kestrune::storage
