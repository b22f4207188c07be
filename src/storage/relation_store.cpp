/*
 * Reads, searches and writes a company's customer and supplier style records in the `relations`
 * table, inside the caller's transaction. Single reads and listings select the same columns and
 * pass through one row reader; insert and update pass through one binder with a shared numbering.
 * Listing is built on a visitor that reuses a single record for the whole walk, and the vector
 * version moves each record out of it. New ids are drawn from a counter and tested against the
 * stored rows before they are handed out.
 */
#include "storage/relation_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sequences.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

// The columns every relation read lists.
constexpr const char* kRelationColumns =
    "company_id, id, name, contact, email, telephone, commerce_nr, tax_ident, lang, street, "
    "postal_code, city, country, iban, sepa_mandate_ref, sepa_mandate_date, default_discount_pct, "
    "segment";

using domain::Relation;

namespace {

// Being consteval, this resolves a column name while compiling, so no name is looked up per row,
// and a lookup that cannot be evaluated stops the build. The fields derive from kRelationColumns,
// so a row given to read_relation must come from a query that selects exactly that list.
consteval row::Field column(const char* name) { return row::field_in(kRelationColumns, name); }

// A row of the columns above, read into `r`, whose texts keep their room from the row
// before. `lang` is read leniently (" EN " is English, "es" Dutch).
void read_relation(const row::Row& row, Relation& r) {
  // Every column of the list must be assigned below, also when it is NULL: for_each_relation
  // passes the same record again, and a skipped member would keep the value of the previous row.
  row::read_text(row, column("company_id"), r.company_id);
  row::read_text(row, column("id"), r.id);
  row::read_text(row, column("name"), r.name);
  row::read_optional_text(row, column("contact"), r.contact);
  row::read_optional_text(row, column("email"), r.email);
  row::read_optional_text(row, column("telephone"), r.telephone);
  row::read_optional_text(row, column("commerce_nr"), r.commerce_nr);
  row::read_optional_text(row, column("tax_ident"), r.tax_ident);
  r.lang = row::word(row, column("lang"), domain::parse_doc_lang);
  row::read_text(row, column("street"), r.street);
  row::read_text(row, column("postal_code"), r.postal_code);
  row::read_text(row, column("city"), r.city);
  row::read_text(row, column("country"), r.country);
  row::read_optional_text(row, column("iban"), r.iban);
  row::read_optional_text(row, column("sepa_mandate_ref"), r.sepa_mandate_ref);
  row::read_optional_text(row, column("sepa_mandate_date"), r.sepa_mandate_date);
  row::read_optional_text(row, column("default_discount_pct"), r.default_discount_pct);
  row::read_text(row, column("segment"), r.segment);
}

}  // namespace

const std::string kGetRelation =
    std::string("SELECT ") + kRelationColumns + " FROM relations WHERE company_id = ?1 AND id = ?2";

std::optional<Relation> get_relation(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&]() -> std::optional<Relation> {
    auto st = tx.statement(kGetRelation);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    Relation relation;
    read_relation(st, relation);
    return relation;
  });
}

// The search is bound, never spliced: "%" and "_" in it stay LIKE wildcards, nothing more.
const std::string kListRelations =
    std::string("SELECT ") + kRelationColumns +
    " FROM relations WHERE company_id = ?1 AND (?2 = '' OR name LIKE '%' || ?2 || '%' OR "
    "tax_ident LIKE '%' || ?2 || '%') ORDER BY name";

// `visit` runs while the query is still open and gets a record that lives only for this walk. It
// may change the record or move from it, but must not keep a reference or pointer to it. An
// exception from `visit` ends the walk and leaves through with_storage_errors.
void for_each_relation(Tx& tx, const std::string& company_id, const std::optional<std::string>& search,
                       const std::function<void(Relation&)>& visit) {
  with_storage_errors([&] {
    auto st = tx.statement(kListRelations);
    st.bind(1, company_id);
    // Trimmed so that spaces around the typed text do not become part of the pattern: " acme "
    // looks for "acme". SQLite's LIKE ignores case for ASCII letters by default, so that also
    // finds "Acme". A NULL tax_ident never matches, and such a row can still be found by its name.
    st.bind(2, std::string(core::trim_white_space(search.value_or(""))));
    // One record for every row: what `visit` leaves in it is overwritten by the next.
    Relation relation;
    while (st.executeStep()) {
      read_relation(st, relation);
      visit(relation);
    }
  });
}

std::vector<Relation> list_relations(Tx& tx, const std::string& company_id, const std::optional<std::string>& search) {
  std::vector<Relation> out;
  // Moving is allowed here because the next row assigns the record's members afresh; it saves
  // copying the texts of each relation.
  for_each_relation(tx, company_id, search, [&](Relation& relation) { out.push_back(std::move(relation)); });
  return out;
}

namespace {

// Insert and update share one parameter numbering: ?1 company, ?2 id, then the fields.
void bind_relation(SQLite::Statement& st, const Relation& r) {
  // A new column needs a number here, a place in kRelationColumns, a read in read_relation, and
  // the same number in both kInsertRelation and kUpdateRelation.
  st.bind(1, r.company_id);
  st.bind(2, r.id);
  st.bind(3, r.name);
  bind_optional(st, 4, r.contact);
  bind_optional(st, 5, r.email);
  bind_optional(st, 6, r.telephone);
  bind_optional(st, 7, r.commerce_nr);
  bind_optional(st, 8, r.tax_ident);
  st.bind(9, std::string(domain::word(r.lang)));
  st.bind(10, r.street);
  st.bind(11, r.postal_code);
  st.bind(12, r.city);
  st.bind(13, r.country);
  bind_optional(st, 14, r.iban);
  bind_optional(st, 15, r.sepa_mandate_ref);
  bind_optional(st, 16, r.sepa_mandate_date);
  bind_optional(st, 17, r.default_discount_pct);
  st.bind(18, r.segment);
}

}  // namespace

constexpr const char* kInsertRelation =
    "INSERT INTO relations (company_id, id, name, contact, email, telephone, commerce_nr, "
    "tax_ident, lang, street, postal_code, city, country, iban, sepa_mandate_ref, "
    "sepa_mandate_date, default_discount_pct, segment) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)";

// A plain INSERT: a broken constraint is reported as an error, and no stored relation is
// overwritten.
void insert_relation(Tx& tx, const Relation& r) {
  with_storage_errors([&] {
    auto st = tx.statement(kInsertRelation);
    bind_relation(st, r);
    st.exec();
  });
}

// The key parameters ?1 and ?2 appear only in the WHERE, so an update cannot move a relation to
// another company or id. The other columns are all replaced, and an empty optional clears what was
// stored, so pass a complete relation rather than just the changed fields.
constexpr const char* kUpdateRelation =
    "UPDATE relations SET name = ?3, contact = ?4, email = ?5, telephone = ?6, commerce_nr = ?7, "
    "tax_ident = ?8, lang = ?9, street = ?10, postal_code = ?11, city = ?12, country = ?13, "
    "iban = ?14, sepa_mandate_ref = ?15, sepa_mandate_date = ?16, default_discount_pct = ?17, "
    "segment = ?18 WHERE company_id = ?1 AND id = ?2";

// The count of changed rows is dropped: an id that is not stored changes nothing and raises no
// error. Use relation_exists first where the difference matters.
void update_relation(Tx& tx, const Relation& r) {
  with_storage_errors([&] {
    auto st = tx.statement(kUpdateRelation);
    bind_relation(st, r);
    st.exec();
  });
}

constexpr const char* kDeleteRelation = "DELETE FROM relations WHERE company_id = ?1 AND id = ?2";

void delete_relation(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    auto st = tx.statement(kDeleteRelation);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

constexpr const char* kRelationExists = "SELECT 1 FROM relations WHERE company_id = ?1 AND id = ?2";

bool relation_exists(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&] {
    auto st = tx.statement(kRelationExists);
    st.bind(1, company_id);
    st.bind(2, id);
    // True as soon as one row is found; its constant value is not read.
    return st.executeStep();
  });
}

// Answers a free id but stores nothing under it, so insert the relation in the same write
// transaction.
std::string next_relation_id(Tx& tx, const std::string& company_id) {
  // Each stored row can make at most one value taken, so this ends.
  for (;;) {
    // A counter value of 42 gives "000042". If that id is taken, for instance by a relation stored
    // under an id of its own, the loop draws 43 and tries "000043".
    std::string id = pad_counter(next_sequence(tx, company_id, "relation"), 6);
    if (!relation_exists(tx, company_id, id)) return id;
  }
}

}  // namespace kestrune::storage
