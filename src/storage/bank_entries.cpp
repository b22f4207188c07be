#include "storage/bank_entries.hpp"

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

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
    return st.exec() > 0;
  });
}

constexpr const char* kEntryColumns =
    "SELECT id, statement_id, booked_on, amount, currency, counterparty_name, counterparty_iban, description, "
    "structured_ref, status, matched_invoice_id FROM bank_entries ";

constexpr const char* kListEntries =
    "WHERE company_id = ?1 AND (?2 = '' OR status = ?2) ORDER BY booked_on DESC, created_at DESC";

void for_each_bank_entry(Tx& tx, const std::string& company_id, const std::string& status,
                         const std::function<void(BankEntry&)>& visit) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), std::string(kEntryColumns) + kListEntries);
    st.bind(1, company_id);
    st.bind(2, status);
    while (st.executeStep()) {
      BankEntry entry = bank_entry_from_row(st);
      visit(entry);
    }
  });
}

constexpr const char* kGetEntry = "WHERE company_id = ?1 AND id = ?2";

std::optional<BankEntry> get_bank_entry(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&]() -> std::optional<BankEntry> {
    SQLite::Statement st(tx.db(), std::string(kEntryColumns) + kGetEntry);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return bank_entry_from_row(st);
  });
}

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
    return st.exec() > 0;
  });
}

}  // namespace kestrune::storage
