#include "storage/bank_entries.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

constexpr const char* kSetStatus =
    "UPDATE bank_entries SET status = ?3, matched_invoice_id = ?4 WHERE company_id = ?1 AND id = ?2";

void set_bank_entry_status(Tx& tx, const std::string& company_id, const std::string& entry_id,
                           const std::string& status, const std::optional<std::string>& matched_invoice_id) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kSetStatus);
    st.bind(1, company_id);
    st.bind(2, entry_id);
    st.bind(3, status);
    bind_optional(st, 4, matched_invoice_id);
    st.exec();
  });
}

}  // namespace kestrune::storage
