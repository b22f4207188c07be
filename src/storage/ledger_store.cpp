/*
 * Reads and writes the single ledger booking a document can have, keyed by company and invoice id,
 * with a statement prepared for each call.
 */
#include "storage/ledger_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

constexpr const char* kSelectBooking =
    "SELECT booking_ref, document_number FROM ledger_bookings WHERE company_id = ?1 AND invoice_id = ?2";

std::optional<LedgerBooking> find_ledger_booking(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&]() -> std::optional<LedgerBooking> {
    SQLite::Statement st(tx.db(), kSelectBooking);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    if (!st.executeStep()) return std::nullopt;
    // getString copies both texts, so the booking outlives the statement, which is finalized on
    // return.
    return LedgerBooking{st.getColumn("booking_ref").getString(), st.getColumn("document_number").getString()};
  });
}

// `excluded` is the row that could not be inserted because its key exists. Booking the same
// document again therefore leaves one row, with the second reference and number and a fresh
// booked_at.
constexpr const char* kUpsertBooking =
    "INSERT INTO ledger_bookings (company_id, invoice_id, booking_ref, document_number, booked_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now')) ON CONFLICT(company_id, invoice_id) DO UPDATE SET "
    "booking_ref = excluded.booking_ref, document_number = excluded.document_number, booked_at = datetime('now')";

void upsert_ledger_booking(Tx& tx, const std::string& company_id, const std::string& invoice_id,
                           const LedgerBooking& booking) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpsertBooking);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    st.bind(3, booking.booking_ref);
    st.bind(4, booking.document_number);
    st.exec();
  });
}

}  // namespace kestrune::storage
