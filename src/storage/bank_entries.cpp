#include "storage/bank_entries.hpp"

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

BankEntry bank_entry_from_row(const SQLite::Statement& row) {
  BankEntry entry;
  entry.id = row::text(row, "id");
  entry.statement_id = row::text(row, "statement_id");
  entry.booked_on = row::text(row, "booked_on");
  entry.amount = row::text(row, "amount");
  entry.currency = row::text(row, "currency");
  entry.counterparty_name = row::optional_text(row, "counterparty_name");
  entry.counterparty_iban = row::optional_text(row, "counterparty_iban");
  entry.description = row::text(row, "description");
  entry.structured_ref = row::optional_text(row, "structured_ref");
  entry.status = row::text(row, "status");
  entry.matched_invoice_id = row::optional_text(row, "matched_invoice_id");
  return entry;
}

constexpr const char* kSetStatus =
    "UPDATE bank_entries SET status = ?3, matched_invoice_id = ?4 WHERE company_id = ?1 AND id = ?2";

void set_bank_entry_status(SQLite::Database& db, const std::string& company_id, const std::string& entry_id,
                           const std::string& status, const std::optional<std::string>& matched_invoice_id) {
  with_storage_errors([&] {
    SQLite::Statement st(db, kSetStatus);
    st.bind(1, company_id);
    st.bind(2, entry_id);
    st.bind(3, status);
    bind_optional(st, 4, matched_invoice_id);
    st.exec();
  });
}

}  // namespace kestrune::storage
