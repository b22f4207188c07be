/*
 * Stores imported bank statements and their lines, reads the lines back one by one or as a
 * filtered list, and moves them between states. Both reads share one column list, which supplies
 * the SELECT text and the positions the decoder uses. The two inserts and the status change run in
 * the caller's transaction, and the number of changed rows tells the caller whether a line was new
 * or an entry could still be changed.
 */
#include "storage/bank_entries.hpp"

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// The order here is the order of the selected columns: `status` is the tenth name and so the tenth
// column. A new column needs its name here and a read in read_bank_entry.
constexpr const char* kEntryColumns =
    "id, statement_id, booked_on, amount, currency, counterparty_name, counterparty_iban, description, "
    "structured_ref, status, matched_invoice_id";

// Evaluated at compile time, so reading a row costs no search by column name.
consteval row::Field column(const char* name) { return row::field_in(kEntryColumns, name); }

// An entry row (the columns above, by position) into `entry`, reusing its room.
void read_bank_entry(const row::Row& row, BankEntry& entry) {
  // Each member of BankEntry has to be read here. The listing reuses one record, and a member left
  // out would still hold the previous row's value.
  row::read_text(row, column("id"), entry.id);
  row::read_text(row, column("statement_id"), entry.statement_id);
  row::read_text(row, column("booked_on"), entry.booked_on);
  row::read_text(row, column("amount"), entry.amount);
  row::read_text(row, column("currency"), entry.currency);
  row::read_optional_text(row, column("counterparty_name"), entry.counterparty_name);
  row::read_optional_text(row, column("counterparty_iban"), entry.counterparty_iban);
  row::read_text(row, column("description"), entry.description);
  row::read_optional_text(row, column("structured_ref"), entry.structured_ref);
  row::read_text(row, column("status"), entry.status);
  row::read_optional_text(row, column("matched_invoice_id"), entry.matched_invoice_id);
}

// The list and single-entry queries below are built from this string during start-up, in order of
// definition, so it has to stay above them.
const std::string kSelectEntries = std::string("SELECT ") + kEntryColumns + " FROM bank_entries ";

}  // namespace

constexpr const char* kInsertStatement =
    "INSERT INTO bank_statements (company_id, id, account_iban, filename) VALUES (?1, ?2, ?3, ?4)";

void insert_bank_statement(Tx& tx, const std::string& company_id, const std::string& id,
                           const std::optional<std::string>& account_iban, const std::optional<std::string>& filename) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertStatement);
    st.bind(1, company_id);
    st.bind(2, id);
    bind_optional(st, 3, account_iban);
    bind_optional(st, 4, filename);
    st.exec();
  });
}

// `status` is left to the column's default. OR IGNORE does not cover foreign keys, so a violated
// one still throws instead of being skipped.
constexpr const char* kInsertEntry =
    "INSERT OR IGNORE INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount, currency, "
    "counterparty_name, counterparty_iban, description, structured_ref) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

bool insert_bank_entry(Tx& tx, const std::string& company_id, const std::string& id, const std::string& statement_id,
                       const NewBankEntry& entry) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertEntry);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, statement_id);
    st.bind(4, entry.bank_ref);
    st.bind(5, entry.booked_on);
    st.bind(6, entry.amount);
    st.bind(7, entry.currency);
    bind_optional(st, 8, entry.counterparty_name);
    bind_optional(st, 9, entry.counterparty_iban);
    st.bind(10, entry.description);
    bind_optional(st, 11, entry.structured_ref);
    // One changed row means the line was stored, zero that it was ignored as already known.
    return st.exec() > 0;
  });
}

// One statement serves both cases: '' lets all of the company's rows through, 'ignored' just those
// with that status. Dates written year first sort correctly as text.
const std::string kListEntries =
    kSelectEntries + "WHERE company_id = ?1 AND (?2 = '' OR status = ?2) ORDER BY booked_on DESC, created_at DESC";

void for_each_bank_entry(Tx& tx, const std::string& company_id, const std::string& status,
                         const std::function<void(BankEntry&)>& visit) {
  with_storage_errors([&] {
    auto st = tx.statement(kListEntries);
    st.bind(1, company_id);
    st.bind(2, status);
    // One record for every row: what `visit` leaves in it is overwritten by the next.
    BankEntry entry;
    while (st.executeStep()) {
      read_bank_entry(st, entry);
      // Runs while the statement still stands on this row and inside with_storage_errors, so an
      // exception from `visit` ends the listing and passes through that wrapper.
      visit(entry);
    }
  });
}

const std::string kGetEntry = kSelectEntries + "WHERE company_id = ?1 AND id = ?2";

std::optional<BankEntry> get_bank_entry(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&]() -> std::optional<BankEntry> {
    auto st = tx.statement(kGetEntry);
    st.bind(1, company_id);
    st.bind(2, id);
    // An id held by another company ends here as well, just like an unknown one.
    if (!st.executeStep()) return std::nullopt;
    BankEntry entry;
    read_bank_entry(st, entry);
    return entry;
  });
}

// The test for 'booked' is part of the UPDATE, so no separate read is needed before the change.
constexpr const char* kSetStatus =
    "UPDATE bank_entries SET status = ?3, matched_invoice_id = ?4 "
    "WHERE company_id = ?1 AND id = ?2 AND status <> 'booked'";

bool set_bank_entry_status(Tx& tx, const std::string& company_id, const std::string& id, const std::string& status,
                           const std::optional<std::string>& matched_invoice_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kSetStatus);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, status);
    bind_optional(st, 4, matched_invoice_id);
    // Ignoring an already ignored entry still matches its row and gives true; a booked one matches
    // nothing and gives false.
    return st.exec() > 0;
  });
}

}  // namespace kestrune::storage
