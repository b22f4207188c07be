#include "storage/ledger_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

constexpr const char* kSelectBooking =
    "SELECT booking_ref, document_number FROM ledger_bookings WHERE company_id = ?1 AND invoice_id = ?2";

std::optional<LedgerBooking> find_ledger_booking(Tx& tx, const std::string& company_id,
                                                 const std::string& invoice_id) {
  return with_storage_errors([&]() -> std::optional<LedgerBooking> {
    SQLite::Statement st(tx.db(), kSelectBooking);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    if (!st.executeStep()) return std::nullopt;
    return LedgerBooking{st.getColumn("booking_ref").getString(), st.getColumn("document_number").getString()};
  });
}

}  // namespace kestrune::storage
