// The schema that the migrations build: its objects, its columns in order, and the rules the
// database itself enforces (defaults, checks, unique keys, tenant triggers).
#include <gtest/gtest.h>

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

// Lists the names of one object type, sorted and joined by spaces. The inner query does the
// sorting so that group_concat receives the names in order. Names starting with sqlite_ are left
// out because SQLite makes those itself, such as the automatic indexes behind primary keys and
// UNIQUE columns. The type is pasted into the SQL, so pass a plain literal.
std::string names(const MigratedDb& db, const char* type) {
  return db.rows(std::string("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = '") +
                 type + "' AND name NOT LIKE 'sqlite_%' ORDER BY name)");
}

// The lists are exact, so a migration that adds, renames or drops an object has to change them
// too. New names go in by byte order: "catalog_item_charges" stands before "catalog_items" because
// the underscore (0x5f) sorts before "s" (0x73). The unique index on users.username is absent
// here, as SQLite names that one itself.
TEST(Schema, AFreshDatabaseHoldsExactlyTheTablesIndexesAndTriggers) {
  MigratedDb db;
  EXPECT_EQ(names(db, "table"),
            "api_keys audit_log bank_entries bank_statements catalog_components catalog_item_charges catalog_items "
            "catalog_tiers charges companies company_assets document_shares dunning_levels dunning_log dunning_texts "
            "external_refs groups integration_runs integrations invoice_lines invoices ledger_bookings payments "
            "pos_transactions recurring_templates relations schema_migrations sequences sessions settings "
            "user_groups users");
  EXPECT_EQ(names(db, "index"),
            "idx_api_keys_id idx_audit_company idx_bank_entries_dedup idx_bank_entries_status idx_catalog_desc "
            "idx_dunning_levels_company idx_dunning_log_invoice idx_integrations_company idx_invoices_kind "
            "idx_invoices_number idx_invoices_relation idx_invoices_status idx_payments_invoice idx_pos_open "
            "idx_recurring_due idx_relations_name idx_relations_segment idx_relations_tax_ident idx_runs_integration "
            "idx_sessions_user idx_shares_doc");
  EXPECT_EQ(
      names(db, "trigger"),
      "trg_bank_entries_statement_fk trg_dunning_log_invoice_fk trg_invoice_lines_invoice_fk "
      "trg_invoices_relation_fk trg_ledger_bookings_invoice_fk trg_payments_invoice_fk trg_recurring_relation_fk");
  // The id is the key of this table, so an id cannot be counted twice. Recording one more
  // migration makes the count 29.
  EXPECT_EQ(db.rows("SELECT count(*) FROM schema_migrations"), "28");
}

// Column order is part of the check because an INSERT without a column list depends on it, as
// those into document_shares further down do. In the notation, "min_qty:INTEGER![3]" is an INTEGER
// column that is NOT NULL and third in the primary key. "street!=''" means NOT NULL with the
// default '', not an inequality. The bracketed number follows the key and not the table:
// pos_transactions has its id in second place without being part of the key. A plain "id[1]" is a
// key column that was not itself declared NOT NULL.
TEST(Schema, EveryTableHasItsColumnsInOrder) {
  // column: name, ":TYPE" unless TEXT, "!" for NOT NULL, [n] for the n-th key column, then
  // "=default" when there is one.
  const std::pair<const char*, const char*> tables[] = {
      {"companies", "id[1] name! created_at!=datetime('now')"},
      {"settings", "company_id![1] key![2] value! description!=''"},
      {"users", "id[1] username! password_hash! email active:INTEGER!=1 created_at!=datetime('now')"},
      {"sessions", "id[1] user_id! expires_at! verified:INTEGER!=1 created_at!=datetime('now')"},
      {"groups", "id[1] name!"},
      {"user_groups", "user_id![1] group_id![2]"},
      {"api_keys",
       "company_id![1] id![2] name!='' prefix!='' hash! created_at!=datetime('now') last_used_at revoked:INTEGER!=0"},
      {"sequences", "company_id![1] name![2] current:INTEGER!=0"},
      {"audit_log", "id:INTEGER[1] company_id user_id action! entity entity_id detail created_at!=datetime('now')"},
      {"company_assets", "company_id![1] name![2] mime! data:BLOB! updated_at!=datetime('now')"},
      {"relations",
       "company_id![1] id![2] name! contact email telephone commerce_nr tax_ident lang!='nl' street!='' "
       "postal_code!='' "
       "city!='' country!='NL' iban created_at!=datetime('now') segment!='zakelijk' sepa_mandate_ref sepa_mandate_date "
       "default_discount_pct"},
      {"catalog_items",
       "company_id![1] id![2] kind!='service' description! unit unit_price!='0' vat!='standard' "
       "price_includes_vat:INTEGER!=0 "
       "created_at!=datetime('now')"},
      {"catalog_tiers", "company_id![1] item_id![2] min_qty:INTEGER![3] unit_price!='0'"},
      {"catalog_components",
       "company_id![1] item_id![2] seq:INTEGER![3] component_item_id! quantity!='1' description!=''"},
      {"charges",
       "company_id![1] id![2] name! kind!='fixed' amount!='0' vat!='standard' country active:INTEGER!=1 "
       "created_at!=datetime('now')"},
      {"catalog_item_charges", "company_id![1] item_id![2] charge_id![3]"},
      {"invoices",
       "company_id![1] id![2] number relation_id! issue_date! due_date currency!='EUR' reference notes status!='draft' "
       "prices_include_vat:INTEGER!=0 created_at!=datetime('now') kind!='invoice' source_id discount_pct oss_country"},
      {"invoice_lines",
       "company_id![1] invoice_id![2] line_nr:INTEGER![3] description! quantity!='0' unit unit_price!='0' "
       "vat!='standard' "
       "discount_pct catalog_item_id line_type!='item'"},
      {"payments",
       "company_id![1] id![2] invoice_id! amount!='0' paid_on! method!='manual' reference created_at!=datetime('now')"},
      {"document_shares", "token[1] company_id! invoice_id! created_at!"},
      {"ledger_bookings", "company_id![1] invoice_id![2] booking_ref! document_number! booked_at!=datetime('now')"},
      {"recurring_templates",
       "company_id![1] id![2] relation_id! title! frequency!='monthly' start_date! end_date next_run! "
       "active:INTEGER!=1 "
       "auto_send:INTEGER!=0 payment_term_days:INTEGER!=30 currency!='EUR' prices_include_vat:INTEGER!=0 reference "
       "notes lines_json!='[]' "
       "created_at!=datetime('now')"},
      {"dunning_levels",
       "company_id![1] id![2] ordinal:INTEGER! name! days_after_due:INTEGER!=0 cost_mode!='none' fixed_amount!='0' "
       "include_interest:INTEGER!=0 "
       "interest_rate!='0' active:INTEGER!=1 created_at!=datetime('now')"},
      {"dunning_log",
       "company_id![1] id![2] invoice_id! level_ordinal:INTEGER! channel! sent_at!=datetime('now') amount_due!='0' "
       "costs!='0'"},
      {"dunning_texts",
       "company_id![1] level_ordinal:INTEGER![2] segment![3] subject!='' body!='' updated_at!=datetime('now')"},
      {"bank_statements", "company_id![1] id![2] account_iban filename imported_at!=datetime('now')"},
      {"bank_entries",
       "company_id![1] id![2] statement_id! bank_ref! booked_on! amount! currency!='EUR' counterparty_name "
       "counterparty_iban description!='' structured_ref status!='unmatched' matched_invoice_id "
       "created_at!=datetime('now')"},
      {"external_refs", "company_id![1] entity_type![2] external_ref![3] entity_id! created_at!"},
      {"pos_transactions",
       "company_id![1] id! register![2] business_day! external_ref![3] description! quantity!='1' unit_price!='0' "
       "vat!='standard' invoice_id created_at!"},
      {"integrations",
       "company_id![1] id![2] provider! name! config_json!='{}' credentials_enc active:INTEGER!=1 "
       "sync_interval_minutes:INTEGER!=0 "
       "last_cursor last_sync_at last_status last_note created_at!"},
      {"integration_runs",
       "company_id![1] id![2] integration_id! started_at! finished_at! status! processed:INTEGER!=0 skipped:INTEGER!=0 "
       "note"},
      {"schema_migrations", "id[1] applied_at!=datetime('now')"},
  };
  // One database serves all tables, as the loop only reads the schema.
  MigratedDb db;
  for (const auto& [table, columns] : tables) {
    SCOPED_TRACE(table);
    EXPECT_EQ(
        db.rows(std::string("SELECT group_concat(name || CASE WHEN type <> 'TEXT' THEN ':' || type ELSE '' END || "
                            "CASE WHEN \"notnull\" THEN '!' ELSE '' END || "
                            "CASE WHEN pk > 0 THEN '[' || pk || ']' ELSE '' END || "
                            "coalesce('=' || dflt_value, ''), ' ') FROM pragma_table_info('") +
                table + "')"),
        columns);
  }
}

// The parent rows exist under company 'a' only. Each insert is tried twice with the same ids: for
// 'b' the trigger must refuse it, for 'a' it must pass. The second try shows that the company
// alone caused the refusal, not some other fault in the statement.
TEST(Schema, TenantTriggersRefuseAReferenceIntoAnotherCompany) {
  struct Case {
    const char* name;
    // Must contain ?c, as the replacement below has no branch for a text without it. Only the
    // first occurrence is replaced.
    const char* insert;  // with ?c as the company
    const char* message;
  };
  // One case for each of the seven triggers listed in the first test; a new trigger needs a case
  // of its own here. The new invoice is 'i2' because 'i1' is already taken under 'a' by the setup,
  // and the key would then refuse the insert that has to pass.
  const Case cases[] = {
      {"invoice_relation",
       "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES (?c, 'i2', 'r1', '2024-01-01')",
       "relation_id bestaat niet binnen deze company"},
      {"line_invoice",
       "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description) VALUES (?c, 'i1', 1, 'x')",
       "invoice_id bestaat niet binnen deze company"},
      {"payment_invoice",
       "INSERT INTO payments (company_id, id, invoice_id, paid_on) VALUES (?c, 'p1', 'i1', '2024-01-02')",
       "invoice_id bestaat niet binnen deze company"},
      {"ledger_booking_invoice",
       "INSERT INTO ledger_bookings (company_id, invoice_id, booking_ref, document_number) VALUES (?c, 'i1', 'b', 'n')",
       "invoice_id bestaat niet binnen deze company"},
      {"dunning_log_invoice",
       "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel) VALUES (?c, 'd1', 'i1', 1, "
       "'email')",
       "invoice_id bestaat niet binnen deze company"},
      {"bank_entry_statement",
       "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
       "VALUES (?c, 'e1', 's1', 'ref', '2024-01-03', '1.00')",
       "statement_id bestaat niet binnen deze company"},
      {"recurring_relation",
       "INSERT INTO recurring_templates (company_id, id, relation_id, title, start_date, next_run) "
       "VALUES (?c, 't1', 'r1', 'T', '2024-01-01', '2024-02-01')",
       "relation_id bestaat niet binnen deze company"},
  };
  MigratedDb db;
  // The relation goes in before the invoice, since the trigger on invoices already applies to this
  // setup.
  ASSERT_EQ(
      db.exec("INSERT INTO relations (company_id, id, name) VALUES ('a', 'r1', 'R');"
              "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('a', 'i1', 'r1', '2024-01-01');"
              "INSERT INTO bank_statements (company_id, id) VALUES ('a', 's1');"),
      "");
  // Takes the SQL by value, so the text in the table stays unchanged for the second company. The
  // company comes with its SQL quotes, as it is pasted in and not bound.
  auto with_company = [](std::string sql, const char* company) {
    sql.replace(sql.find("?c"), 2, company);
    return sql;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // exec returns the error text, or "" on success. Comparing for equality also pins the message
    // itself, which the store tests look for inside a longer one.
    EXPECT_EQ(db.exec(with_company(c.insert, "'b'")), c.message);
    EXPECT_EQ(db.exec(with_company(c.insert, "'a'")), "");
  }
  // Inserts only: an update may point anywhere, and deleting a parent is not checked.
  EXPECT_EQ(db.exec("UPDATE invoices SET relation_id = 'nobody' WHERE id = 'i1'; DELETE FROM relations"), "");
}

// Each case runs its statements and ends in one text, either the error or the result of the query.
// Defaults are read back from rows that leave the columns out; checks and unique keys show by the
// message of the insert they refuse.
TEST(Schema, DefaultsChecksAndUniqueKeysHold) {
  struct Case {
    const char* name;
    // Several statements may stand here, parted by semicolons. Those before the failing one are
    // expected to succeed, like the first of two users named 'ann'.
    const char* statements;  // run first; a failure renders as "! <error>"
    const char* query;       // then read (empty: only the statements' outcome counts)
    // Columns are joined by a bar and empty texts stay empty: "nl|NL|zakelijk|||" is six columns,
    // the last three of them empty.
    const char* expected;
  };
  // Some cases record what the database leaves to the program. Two invoices may carry the same
  // number, and api_keys.revoked accepts 2 where the other flags tried here are limited to 0 and
  // 1. The bank case stores reference 'R' under both companies, then skips the repeat under 'a',
  // leaving ae1 and be1. In the audit case id 2 is deleted and the next row still gets 3; without
  // AUTOINCREMENT, SQLite would hand out 2 again. The brackets around the setting's description
  // tell an empty text from NULL, which would make the whole result NULL.
  const Case cases[] = {
      {"relation_defaults", "INSERT INTO relations (company_id, id, name) VALUES ('a', 'r', 'R')",
       "SELECT lang, country, segment, street, postal_code, city FROM relations", "nl|NL|zakelijk|||"},
      {"document_defaults",
       "INSERT INTO relations (company_id, id, name) VALUES ('a', 'r', 'R');"
       "INSERT INTO invoices (company_id, id, relation_id, issue_date) VALUES ('a', 'i', 'r', '2024-01-01');"
       "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, description) VALUES ('a', 'i', 1, 'x')",
       "SELECT kind, status, currency, line_type FROM invoices, invoice_lines", "invoice|draft|EUR|item"},
      {"same_number_twice_allowed",
       "INSERT INTO relations (company_id, id, name) VALUES ('a', 'r', 'R');"
       "INSERT INTO invoices (company_id, id, relation_id, issue_date, number) VALUES ('a', 'i1', 'r', 'd', "
       "'2024-0001');"
       "INSERT INTO invoices (company_id, id, relation_id, issue_date, number) VALUES ('a', 'i2', 'r', 'd', "
       "'2024-0001')",
       "SELECT count(*) FROM invoices", "2"},
      {"session_verified_by_default", "INSERT INTO sessions (id, user_id, expires_at) VALUES ('s', 'u', 'x')",
       "SELECT verified FROM sessions", "1"},
      {"setting_description_empty", "INSERT INTO settings (company_id, key, value) VALUES ('a', 'k', 'v')",
       "SELECT '[' || description || ']' FROM settings", "[]"},

      {"username_unique",
       "INSERT INTO users (id, username, password_hash) VALUES ('u1', 'ann', 'h');"
       "INSERT INTO users (id, username, password_hash) VALUES ('u2', 'ann', 'h')",
       "", "! UNIQUE constraint failed: users.username"},
      {"user_active_checked", "INSERT INTO users (id, username, password_hash, active) VALUES ('u', 'a', 'h', 2)", "",
       "! CHECK constraint failed: active IN (0, 1)"},
      {"session_verified_checked", "INSERT INTO sessions (id, user_id, expires_at, verified) VALUES ('s', 'u', 'x', 2)",
       "", "! CHECK constraint failed: verified IN (0, 1)"},
      {"api_key_revoked_unchecked", "INSERT INTO api_keys (company_id, id, hash, revoked) VALUES ('a', 'k', 'h', 2)",
       "SELECT revoked FROM api_keys", "2"},
      {"catalog_kind_checked",
       "INSERT INTO catalog_items (company_id, id, kind, description) VALUES ('a', 'c', 'x', 'd')", "",
       "! CHECK constraint failed: kind IN ('product', 'service')"},
      {"catalog_price_includes_vat_checked",
       "INSERT INTO catalog_items (company_id, id, description, price_includes_vat) VALUES ('a', 'c', 'd', 2)", "",
       "! CHECK constraint failed: price_includes_vat IN (0, 1)"},
      {"charge_kind_checked", "INSERT INTO charges (company_id, id, name, kind) VALUES ('a', 'c', 'n', 'x')", "",
       "! CHECK constraint failed: kind IN ('fixed', 'percentage')"},
      {"charge_active_checked", "INSERT INTO charges (company_id, id, name, active) VALUES ('a', 'c', 'n', 2)", "",
       "! CHECK constraint failed: active IN (0, 1)"},

      {"one_share_per_document",
       "INSERT INTO document_shares VALUES ('t1', 'a', 'i', 'x'); INSERT INTO document_shares VALUES ('t2', 'a', 'i', "
       "'x')",
       "", "! UNIQUE constraint failed: document_shares.company_id, document_shares.invoice_id"},
      {"bank_ref_once_per_company",
       "INSERT INTO bank_statements (company_id, id) VALUES ('a', 's'), ('b', 's');"
       "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) VALUES ('a', 'e1', 's', "
       "'R', 'd', '1');"
       "INSERT INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) VALUES ('b', 'e1', 's', "
       "'R', 'd', '1');"
       "INSERT OR IGNORE INTO bank_entries (company_id, id, statement_id, bank_ref, booked_on, amount) "
       "VALUES ('a', 'e2', 's', 'R', 'd', '1')",
       "SELECT group_concat(company_id || id) FROM bank_entries", "ae1,be1"},
      {"audit_ids_never_reused",
       "INSERT INTO audit_log (action) VALUES ('a'), ('b'); DELETE FROM audit_log WHERE id = 2;"
       "INSERT INTO audit_log (action) VALUES ('c')",
       "SELECT group_concat(id || action) FROM audit_log", "1a,3c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fresh database, unlike in the tests above, because the cases reuse ids
    // such as 'r' and 'i' under company 'a' and would run into each other's keys. It also lets
    // queries without a WHERE clause see only the rows of their own case.
    MigratedDb db;
    std::string outcome = db.exec(c.statements);
    // After a failure the query is skipped and the error stands as the outcome. The "! " mark
    // keeps an error from being taken for a query result. If a case expects an error but its
    // statements succeed, the outcome stays empty and the comparison fails.
    if (!outcome.empty()) {
      outcome = "! " + outcome;
    } else if (*c.query) {
      outcome = db.rows(c.query);
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

}  // namespace
}  // namespace kestrune::storage
