/*
 * Keeps the `charges` table through the caller's transaction: each statement is prepared on
 * `tx.db()`, bound by position and run inside with_storage_errors. Saving settles the id first and
 * then writes the whole row, while listing turns rows back into domain::Charge values. The words
 * saved for kind and VAT treatment are the ones the row decoder parses, so the two sides have to
 * change together.
 */
#include "storage/charge_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sequences.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// Row decoder, columns by name: `kind` other than "percentage" gives fixed, `vat` other than
// a treatment word gives standard, NULL `country` gives none.
domain::Charge charge_from_row(const SQLite::Statement& row) {
  domain::Charge charge;
  charge.company_id = row::text(row, "company_id");
  charge.id = row::text(row, "id");
  charge.name = row::text(row, "name");
  charge.kind = row::word(row, "kind", domain::parse_charge_kind);
  charge.amount = row::text(row, "amount");
  charge.vat = row::word(row, "vat", domain::parse_vat_treatment);
  charge.country = row::optional_text(row, "country");
  charge.active = row::flag(row, "active");
  return charge;
}

constexpr const char* kExists = "SELECT 1 FROM charges WHERE company_id = ?1 AND id = ?2";

bool charge_exists(SQLite::Database& db, const std::string& company_id, const std::string& id) {
  SQLite::Statement st(db, kExists);
  st.bind(1, company_id);
  st.bind(2, id);
  return st.executeStep();
}

// A drawn id is inserted, never replaced: the loop below made sure it is free.
constexpr const char* kInsert =
    "INSERT INTO charges (company_id, id, name, kind, amount, vat, country, active) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";
// SQLite's REPLACE deletes the conflicting row and inserts a new one, so a column missing from
// this list would fall back to its default on every save.
constexpr const char* kReplace =
    "INSERT OR REPLACE INTO charges (company_id, id, name, kind, amount, vat, country, active) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";

}  // namespace

std::string upsert_charge(Tx& tx, const domain::Charge& charge) {
  // Kept as a flag because the loop overwrites `id`, and the choice of statement below still
  // depends on where the id came from.
  const bool drawn = core::trim_white_space(charge.id).empty();
  std::string id = charge.id;
  if (drawn) {
    do {
      // If the counter gives 7 and CHG-0007 was already saved under a given id, the check finds it
      // and the next draw, 8, is tried as CHG-0008.
      id = "CHG-" + pad_counter(next_sequence(tx, charge.company_id, "charge"), 4);
    } while (with_storage_errors([&] { return charge_exists(tx.db(), charge.company_id, id); }));
  }
  with_storage_errors([&] {
    // Both statements number their parameters alike, so one set of binds serves either.
    SQLite::Statement st(tx.db(), drawn ? kInsert : kReplace);
    st.bind(1, charge.company_id);
    st.bind(2, id);
    st.bind(3, charge.name);
    st.bind(4, std::string(domain::word(charge.kind)));
    st.bind(5, charge.amount);
    st.bind(6, std::string(domain::word(charge.vat)));
    bind_optional(st, 7, charge.country);
    bind_flag(st, 8, charge.active);
    st.exec();
  });
  return id;
}

// The decoder looks columns up by name, so each one it reads must be selected here. Charges with
// equal names come in no fixed order.
constexpr const char* kList =
    "SELECT company_id, id, name, kind, amount, vat, country, active FROM charges WHERE company_id = ?1 "
    "ORDER BY name";

std::vector<domain::Charge> list_charges(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kList);
    st.bind(1, company_id);
    std::vector<domain::Charge> charges;
    while (st.executeStep()) charges.push_back(charge_from_row(st));
    return charges;
  });
}

constexpr const char* kDelete = "DELETE FROM charges WHERE company_id = ?1 AND id = ?2";

void delete_charge(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDelete);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

}  // namespace kestrune::storage
