/*
 * Stores and reads the till's sales in SQLite, inside the caller's transaction. A sale goes in
 * through an insert that skips known ones, is listed while its invoice_id is NULL, and drops out
 * of that list once it is marked with an invoice. Listing and marking filter on the same company,
 * register, day and NULL invoice_id, so within one write transaction the references just listed
 * can still be marked.
 */
#include "storage/pos_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// The values fill PosTransaction by position, so their order must follow the struct's members;
// they are all strings, and a swap would still compile.
PosTransaction pos_transaction_from_row(const SQLite::Statement& row) {
  return {row::text(row, "external_ref"), row::text(row, "description"), row::text(row, "quantity"),
          row::text(row, "unit_price"), row::text(row, "vat")};
}

}  // namespace

// created_at is sorted as text, which is time order as long as the stored UTC moments share one
// format.
constexpr const char* kListOpen =
    "SELECT external_ref, description, quantity, unit_price, vat FROM pos_transactions WHERE company_id = ?1 "
    "AND register = ?2 AND business_day = ?3 AND invoice_id IS NULL ORDER BY created_at, external_ref";

std::vector<PosTransaction> list_open_pos_transactions(Tx& tx, const std::string& company_id,
                                                       const std::string& register_name,
                                                       const std::string& business_day) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListOpen);
    st.bind(1, company_id);
    st.bind(2, register_name);
    st.bind(3, business_day);
    std::vector<PosTransaction> open;
    while (st.executeStep()) open.push_back(pos_transaction_from_row(st));
    return open;
  });
}

constexpr const char* kReferenceKnown =
    "SELECT 1 FROM pos_transactions WHERE company_id = ?1 AND register = ?2 AND external_ref = ?3";

bool pos_reference_known(Tx& tx, const std::string& company_id, const std::string& register_name,
                         const std::string& external_ref) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kReferenceKnown);
    st.bind(1, company_id);
    st.bind(2, register_name);
    st.bind(3, external_ref);
    return st.executeStep();
  });
}

constexpr const char* kInsertIfNew =
    "INSERT OR IGNORE INTO pos_transactions (company_id, id, register, business_day, external_ref, description, "
    "quantity, unit_price, vat, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

bool insert_pos_transaction(Tx& tx, const NewPosTransaction& transaction) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertIfNew);
    st.bind(1, transaction.company_id);
    st.bind(2, transaction.id);
    st.bind(3, transaction.register_name);
    st.bind(4, transaction.business_day);
    st.bind(5, transaction.external_ref);
    st.bind(6, transaction.description);
    st.bind(7, transaction.quantity);
    st.bind(8, transaction.unit_price);
    st.bind(9, transaction.vat);
    st.bind(10, transaction.created_at);
    // OR IGNORE turns a uniqueness conflict into zero changed rows instead of an error: the first
    // push of a sale answers true, a repeat false.
    return st.exec() == 1;
  });
}

constexpr const char* kMarkOne =
    "UPDATE pos_transactions SET invoice_id = ?4 WHERE company_id = ?1 AND register = ?2 AND business_day = ?3 "
    "AND invoice_id IS NULL AND external_ref = ?5";

std::size_t mark_pos_transactions(Tx& tx, const std::string& company_id, const std::string& register_name,
                                  const std::string& business_day, const std::vector<std::string>& external_refs,
                                  const std::string& invoice_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kMarkOne);
    st.bind(1, company_id);
    st.bind(2, register_name);
    st.bind(3, business_day);
    st.bind(4, invoice_id);
    std::size_t marked = 0;
    // Parameters 1 to 4 keep their values through reset, so only the reference is bound anew in
    // each round. An empty list runs no update and answers 0.
    for (const auto& ref : external_refs) {
      st.bind(5, ref);
      // A reference named twice counts once, because the first update filled invoice_id: for A, A,
      // B, with A and B open, the changes are 1, 0 and 1, so the answer is 2.
      marked += static_cast<std::size_t>(st.exec());
      // SQLite refuses to bind a statement that was stepped and not reset, so the second reference
      // would fail without this.
      st.reset();
    }
    return marked;
  });
}

}  // namespace kestrune::storage
