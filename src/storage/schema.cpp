// The schema, as the 28 migrations that build it, in the order they are applied.
//
// Script shape (split_sql_statements depends on it, keep it for new scripts): statements over
// several lines, the last ending in ";"; whole-line "--" comments and blank lines between
// them; a trigger body opens with a line holding only "BEGIN" and closes with one holding only
// "END;". Every CREATE carries IF NOT EXISTS; ALTER TABLE has no such guard and relies on the
// record in schema_migrations. Applied ids are never edited: change the schema by appending.
#include "storage/migrations.hpp"

namespace kestrune::storage {

namespace {

// Most keys begin with company_id, so two companies can each have a relation 000001. No table
// declares a foreign key: deleting a user leaves its sessions and user_groups rows, and the
// deleting code must remove them. The index on (company_id, name) matches the byte order in which
// relations are listed; neither it nor the one on tax_ident is unique, so equal names and tax
// numbers may be stored. The "relation" counter starts at 0, which makes the first drawn id
// 000001. The datetime('now') defaults are in UTC, in a form whose text order is its time order.
constexpr const char* k001Initial =
    R"sql(-- Foundations: companies with their settings, the shared user accounts with sessions,
-- groups and API keys, relations, per-company number sequences and the audit trail.

CREATE TABLE IF NOT EXISTS companies (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- Key/value settings per company; company 'default' holds the defaults.
CREATE TABLE IF NOT EXISTS settings (
    company_id TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, key)
);

-- Accounts are shared by all companies.
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    email TEXT,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    expires_at TEXT NOT NULL,
    verified INTEGER NOT NULL DEFAULT 1 CHECK (verified IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_sessions_user
    ON sessions (user_id);

CREATE TABLE IF NOT EXISTS groups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS user_groups (
    user_id TEXT NOT NULL,
    group_id TEXT NOT NULL,
    PRIMARY KEY (user_id, group_id)
);

-- Only a hash of a key's secret part is kept; prefix is the visible part.
CREATE TABLE IF NOT EXISTS api_keys (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    prefix TEXT NOT NULL DEFAULT '',
    hash TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE TABLE IF NOT EXISTS relations (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    contact TEXT,
    email TEXT,
    telephone TEXT,
    commerce_nr TEXT,
    tax_ident TEXT,
    lang TEXT NOT NULL DEFAULT 'nl',
    street TEXT NOT NULL DEFAULT '',
    postal_code TEXT NOT NULL DEFAULT '',
    city TEXT NOT NULL DEFAULT '',
    country TEXT NOT NULL DEFAULT 'NL',
    iban TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_relations_name
    ON relations (company_id, name);

CREATE INDEX IF NOT EXISTS idx_relations_tax_ident
    ON relations (company_id, tax_ident);

-- current is the last value handed out (0 before the first).
CREATE TABLE IF NOT EXISTS sequences (
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    current INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (company_id, name)
);

-- AUTOINCREMENT: ids only grow and are never reused, also after a delete.
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id TEXT,
    user_id TEXT,
    action TEXT NOT NULL,
    entity TEXT,
    entity_id TEXT,
    detail TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_audit_company
    ON audit_log (company_id, created_at);
)sql";

// unit_price is TEXT so that SQLite keeps the digits as written and does not turn them into
// floating point. The price to pay is that SQL compares it as text, where '9' comes after '10';
// sorting or comparing prices needs a decimal outside the query. kind is held to two words by its
// CHECK, while vat accepts any word, so the writer has to check that one. Two items may share a
// description.
constexpr const char* k002Catalog = R"sql(-- Catalog of products and services.
-- vat holds a VAT treatment word, not a rate.

CREATE TABLE IF NOT EXISTS catalog_items (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'service' CHECK (kind IN ('product', 'service')),
    description TEXT NOT NULL,
    unit TEXT,
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    price_includes_vat INTEGER NOT NULL DEFAULT 0 CHECK (price_includes_vat IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_catalog_desc
    ON catalog_items (company_id, description);
)sql";

constexpr const char* k003Invoicing = R"sql(-- Documents and their lines. Amounts are exact decimals kept as text.
-- number is given at finalizing; its index is not unique, the sequences keep it distinct.

CREATE TABLE IF NOT EXISTS invoices (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    number TEXT,
    relation_id TEXT NOT NULL,
    issue_date TEXT NOT NULL,
    due_date TEXT,
    currency TEXT NOT NULL DEFAULT 'EUR',
    reference TEXT,
    notes TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    prices_include_vat INTEGER NOT NULL DEFAULT 0 CHECK (prices_include_vat IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_invoices_status
    ON invoices (company_id, status);

CREATE INDEX IF NOT EXISTS idx_invoices_relation
    ON invoices (company_id, relation_id);

CREATE INDEX IF NOT EXISTS idx_invoices_number
    ON invoices (company_id, number);

CREATE TABLE IF NOT EXISTS invoice_lines (
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    line_nr INTEGER NOT NULL,
    description TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '0',
    unit TEXT,
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    discount_pct TEXT,
    catalog_item_id TEXT,
    PRIMARY KEY (company_id, invoice_id, line_nr)
);
)sql";

// The key allows one asset per name in a company, so storing a new logo under the same name must
// replace the row. The default of updated_at works on insert only; an UPDATE has to set the column
// itself or the old time stays.
constexpr const char* k004Branding =
    R"sql(-- Branding assets (logo, terms, templates) kept as bytes, so an installation is the
-- program and its database file alone.

CREATE TABLE IF NOT EXISTS company_assets (
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    mime TEXT NOT NULL,
    data BLOB NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, name)
);
)sql";

// SQLite accepts a NOT NULL column on an existing table only with a default that is not NULL, and
// that default is what the rows already there get: each becomes an 'invoice'. source_id is NULL
// for a document made from no other, and no trigger checks that the document it names exists.
constexpr const char* k005DocKind = R"sql(-- Quotes, orders and credit notes share the document table;
-- a derived document names the one it was made from.

ALTER TABLE invoices ADD COLUMN kind TEXT NOT NULL DEFAULT 'invoice';

ALTER TABLE invoices ADD COLUMN source_id TEXT;

CREATE INDEX IF NOT EXISTS idx_invoices_kind
    ON invoices (company_id, kind);
)sql";

// The key has no part for the booking itself, so a plain second insert for the same invoice fails;
// the writer must treat that conflict as already booked or update the row. document_number is a
// value stored here of its own and does not follow later changes in invoices.
constexpr const char* k006LedgerBookings =
    R"sql(-- The booking the bookkeeping application made of an invoice: one per invoice, so
-- booking again stays idempotent.

CREATE TABLE IF NOT EXISTS ledger_bookings (
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    booking_ref TEXT NOT NULL,
    document_number TEXT NOT NULL,
    booked_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, invoice_id)
);
)sql";

// The index on invoice_id is not unique, which is what allows part payments: 40.00 and 60.00 on
// one invoice are two rows. Amounts are text, and SQL's SUM would add them as floating point, so
// an exact total has to be added up as decimals after reading. paid_on is the day of payment,
// created_at the moment the row was stored.
constexpr const char* k007Payments =
    R"sql(-- Payments and part payments; a document's paid state is derived from their sum.

CREATE TABLE IF NOT EXISTS payments (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    amount TEXT NOT NULL DEFAULT '0',
    paid_on TEXT NOT NULL,
    method TEXT NOT NULL DEFAULT 'manual',
    reference TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_payments_invoice
    ON payments (company_id, invoice_id);
)sql";

// Relations that exist when this runs all become 'zakelijk'. The column has no CHECK, so any word
// can be stored; a segment gets its own reminder text only where dunning_texts holds the same
// word, compared exactly and with regard to case.
constexpr const char* k008RelationSegment = R"sql(-- Free customer segment; it steers the tone of the dunning texts.

ALTER TABLE relations ADD COLUMN segment TEXT NOT NULL DEFAULT 'zakelijk';

CREATE INDEX IF NOT EXISTS idx_relations_segment
    ON relations (company_id, segment);
)sql";

// The log names a level by its ordinal, not by its id, so renumbering levels changes which level
// old log rows appear to belong to. Neither index is unique: two levels can share an ordinal, and
// the log accepts the same invoice and level again, so the sender has to look in the log before it
// sends. amount_due and costs are stored values and stay the same when payments come in later.
constexpr const char* k009Dunning = R"sql(-- Configurable dunning levels and the log of reminders sent.
-- The log keeps a level from going out twice and snapshots the amounts at that moment.

CREATE TABLE IF NOT EXISTS dunning_levels (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    ordinal INTEGER NOT NULL,
    name TEXT NOT NULL,
    days_after_due INTEGER NOT NULL DEFAULT 0,
    cost_mode TEXT NOT NULL DEFAULT 'none',
    fixed_amount TEXT NOT NULL DEFAULT '0',
    include_interest INTEGER NOT NULL DEFAULT 0,
    interest_rate TEXT NOT NULL DEFAULT '0',
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_dunning_levels_company
    ON dunning_levels (company_id, ordinal);

CREATE TABLE IF NOT EXISTS dunning_log (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    level_ordinal INTEGER NOT NULL,
    channel TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    amount_due TEXT NOT NULL DEFAULT '0',
    costs TEXT NOT NULL DEFAULT '0',
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_dunning_log_invoice
    ON dunning_log (company_id, invoice_id);
)sql";

// The key gives one text for each level and segment: level 2 can have a row for 'zakelijk' and one
// for '*', but not two for '*'. The level is named by its ordinal, as in dunning_log, and is not
// checked, so texts remain when their level is deleted or renumbered.
constexpr const char* k010DunningTexts =
    R"sql(-- Reminder texts per level and customer segment; segment '*' is a level's default.
-- An empty subject or body falls back to the built-in text.

CREATE TABLE IF NOT EXISTS dunning_texts (
    company_id TEXT NOT NULL,
    level_ordinal INTEGER NOT NULL,
    segment TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, level_ordinal, segment)
);
)sql";

// The unique index covers the company, so two companies may hold the same bank_ref. NOT NULL on
// bank_ref matters for it: SQLite counts NULLs in a unique index as different, and lines without a
// reference would be added on every import. A plain insert of a known line fails, so the importer
// must skip the conflict. Nothing ties status to matched_invoice_id; code that matches or releases
// a line has to write both together.
constexpr const char* k011Bankimport = R"sql(-- Imported bank statements and their lines.
-- bank_ref is unique per company, so importing a statement again adds nothing.

CREATE TABLE IF NOT EXISTS bank_statements (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    account_iban TEXT,
    filename TEXT,
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE TABLE IF NOT EXISTS bank_entries (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    statement_id TEXT NOT NULL,
    bank_ref TEXT NOT NULL,
    booked_on TEXT NOT NULL,
    amount TEXT NOT NULL,
    currency TEXT NOT NULL DEFAULT 'EUR',
    counterparty_name TEXT,
    counterparty_iban TEXT,
    description TEXT NOT NULL DEFAULT '',
    structured_ref TEXT,
    status TEXT NOT NULL DEFAULT 'unmatched',
    matched_invoice_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_bank_entries_dedup
    ON bank_entries (company_id, bank_ref);

CREATE INDEX IF NOT EXISTS idx_bank_entries_status
    ON bank_entries (company_id, status);
)sql";

// The index suits a search for active templates with next_run up to a given day. That works on
// text because dates are stored as year, month, day with leading zeros: '2025-09-30' sorts before
// '2025-10-01'. active has no CHECK here, and the two ways of testing it differ for odd values:
// row::flag reads 2 as true, while active = 1 in SQL does not match it. Writers should store 0 or
// 1 only.
constexpr const char* k012Recurring =
    R"sql(-- Templates of recurring invoices; the lines live in lines_json since they are never
-- queried on their own.

CREATE TABLE IF NOT EXISTS recurring_templates (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    relation_id TEXT NOT NULL,
    title TEXT NOT NULL,
    frequency TEXT NOT NULL DEFAULT 'monthly',
    start_date TEXT NOT NULL,
    end_date TEXT,
    next_run TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    auto_send INTEGER NOT NULL DEFAULT 0,
    payment_term_days INTEGER NOT NULL DEFAULT 30,
    currency TEXT NOT NULL DEFAULT 'EUR',
    prices_include_vat INTEGER NOT NULL DEFAULT 0,
    reference TEXT,
    notes TEXT,
    lines_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_recurring_due
    ON recurring_templates (company_id, active, next_run);
)sql";

// Parents must be inserted before their children, also within one transaction: the statement
// before its bank lines, the document before its lines. If relation 000042 exists only in company
// B, an invoice of company A that names it is refused. ABORT undoes the failing statement but
// keeps the transaction and its earlier changes, so the caller decides on the rollback. Rows
// stored before this migration are not checked, nor are updates and deletes. SQLite drops a
// table's triggers along with the table, so a migration that rebuilds one of these tables must
// create them again.
constexpr const char* k013CompanyFkTriggers =
    R"sql(-- Tenant triggers: an inserted reference must name a row of the same company.
-- They check inserts only; keeping each query to one company stays the queries' job.

-- A document's relation.
CREATE TRIGGER IF NOT EXISTS trg_invoices_relation_fk
BEFORE INSERT ON invoices
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM relations WHERE company_id = NEW.company_id AND id = NEW.relation_id
)
BEGIN
    SELECT RAISE(ABORT, 'relation_id bestaat niet binnen deze company');
END;

-- A line's document.
CREATE TRIGGER IF NOT EXISTS trg_invoice_lines_invoice_fk
BEFORE INSERT ON invoice_lines
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

-- A payment's document.
CREATE TRIGGER IF NOT EXISTS trg_payments_invoice_fk
BEFORE INSERT ON payments
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

-- A ledger booking's document.
CREATE TRIGGER IF NOT EXISTS trg_ledger_bookings_invoice_fk
BEFORE INSERT ON ledger_bookings
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

-- A reminder's document.
CREATE TRIGGER IF NOT EXISTS trg_dunning_log_invoice_fk
BEFORE INSERT ON dunning_log
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM invoices WHERE company_id = NEW.company_id AND id = NEW.invoice_id
)
BEGIN
    SELECT RAISE(ABORT, 'invoice_id bestaat niet binnen deze company');
END;

-- A bank line's statement.
CREATE TRIGGER IF NOT EXISTS trg_bank_entries_statement_fk
BEFORE INSERT ON bank_entries
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM bank_statements WHERE company_id = NEW.company_id AND id = NEW.statement_id
)
BEGIN
    SELECT RAISE(ABORT, 'statement_id bestaat niet binnen deze company');
END;

-- A recurring template's relation.
CREATE TRIGGER IF NOT EXISTS trg_recurring_relation_fk
BEFORE INSERT ON recurring_templates
FOR EACH ROW
WHEN NOT EXISTS (
    SELECT 1 FROM relations WHERE company_id = NEW.company_id AND id = NEW.relation_id
)
BEGIN
    SELECT RAISE(ABORT, 'relation_id bestaat niet binnen deze company');
END;
)sql";

// The default also serves inserts that do not name the column, so a writer of text lines must set
// line_type itself. Text lines share the line_nr numbering with priced lines and so keep their
// place between them. The column has no CHECK.
constexpr const char* k014LineType =
    R"sql(-- Text lines beside priced lines; lines that existed before become priced lines.

ALTER TABLE invoice_lines ADD COLUMN line_type TEXT NOT NULL DEFAULT 'item';
)sql";

// The primary key starts with company_id and is of little help when only the id is known, hence
// the new index. It is not unique: the same id may exist in two companies, so a lookup must be
// ready for more than one row. Existing keys start as not revoked and with last_used_at NULL,
// meaning no use recorded yet.
constexpr const char* k015ApiKeys =
    R"sql(-- Last use and revoking of API keys, and finding a presented key by its id alone.

ALTER TABLE api_keys ADD COLUMN last_used_at TEXT;

ALTER TABLE api_keys ADD COLUMN revoked INTEGER NOT NULL DEFAULT 0;

CREATE INDEX IF NOT EXISTS idx_api_keys_id
    ON api_keys (id);
)sql";

// entity_type is part of the key, so the outside id 'A1' can stand for a relation and for a
// document at once. One internal record may have several outside ids. The key serves the search
// from outside id to record; the other way round there is no index on entity_id. Nothing checks
// that the record exists, so a mapping can outlive it.
constexpr const char* k016ExternalRefs =
    R"sql(-- Ids of outside systems mapped to internal records, so intake happens once.
-- created_at has no default: the writer supplies the time stamp.

CREATE TABLE IF NOT EXISTS external_refs (
    company_id TEXT NOT NULL,
    entity_type TEXT NOT NULL, -- relation | document | ...
    external_ref TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, entity_type, external_ref)
);
)sql";

// The key leaves out business_day, so a receipt sent again under another day still conflicts,
// while the same external_ref on another register is a new sale. id is not part of the key and is
// not kept unique by the table. Open sales are those with invoice_id IS NULL; the index ends in
// that column so that it can find them for one register and day.
constexpr const char* k017Pos =
    R"sql(-- Point-of-sale transactions per register and business day; a receipt sent again is
-- not stored twice. invoice_id stays empty until the day is closed.

CREATE TABLE IF NOT EXISTS pos_transactions (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    register TEXT NOT NULL,
    business_day TEXT NOT NULL,
    external_ref TEXT NOT NULL,
    description TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '1',
    unit_price TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    invoice_id TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, register, external_ref)
);

CREATE INDEX IF NOT EXISTS idx_pos_open
    ON pos_transactions (company_id, register, business_day, invoice_id);
)sql";

// The last_ columns are NULL until a first run fills them, so readers need the optional readings
// there. config_json is plain text in the database; anything secret belongs in credentials_enc.
// created_at has no default, so an insert that leaves it out fails.
constexpr const char* k018Integrations =
    R"sql(-- Configured outbound connectors; credentials_enc holds the sealed credentials.
-- sync_interval_minutes 0 means the scheduler never runs the connection by itself.

CREATE TABLE IF NOT EXISTS integrations (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    provider TEXT NOT NULL,
    name TEXT NOT NULL,
    config_json TEXT NOT NULL DEFAULT '{}',
    credentials_enc TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    sync_interval_minutes INTEGER NOT NULL DEFAULT 0,
    last_cursor TEXT,
    last_sync_at TEXT,
    last_status TEXT,
    last_note TEXT,
    created_at TEXT NOT NULL,
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_integrations_company
    ON integrations (company_id);
)sql";

// finished_at and status are required, so a row describes a run that has ended and is best written
// afterwards. With started_at last in the index, the runs of one connection can be read in time
// order, newest first by going backwards. Deleting an integration leaves its runs in place.
constexpr const char* k019IntegrationRuns = R"sql(-- History of connector runs: when, how it went, and how many records.

CREATE TABLE IF NOT EXISTS integration_runs (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    integration_id TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT NOT NULL,
    status TEXT NOT NULL,
    processed INTEGER NOT NULL DEFAULT 0,
    skipped INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_runs_integration
    ON integration_runs (company_id, integration_id, started_at);
)sql";

// The token is the whole primary key and therefore unique over all companies; the row it finds
// tells which company and document to open. The second index makes a new link for a shared
// document fail, so the old row must be reused, changed or deleted first.
constexpr const char* k020DocumentShares =
    R"sql(-- Public share links: the token alone resolves a link; a document has one at most.

CREATE TABLE IF NOT EXISTS document_shares (
    token TEXT PRIMARY KEY,
    company_id TEXT NOT NULL,
    invoice_id TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_shares_doc
    ON document_shares (company_id, invoice_id);
)sql";

// invoice_lines has a discount_pct too, for a single line, so a query that joins the two tables
// must qualify the name. Existing documents get NULL, which is no discount and needs an optional
// reading.
constexpr const char* k021InvoiceDiscount = R"sql(-- Discount percentage on the whole document.

ALTER TABLE invoices ADD COLUMN discount_pct TEXT;
)sql";

// Both columns are NULL for existing relations, and the schema does not require them together, so
// a reference without a date can be stored. update_relation overwrites every column but the key,
// so callers must pass on the mandate they read or it is lost.
constexpr const char* k022SepaMandate = R"sql(-- SEPA direct-debit mandate of a relation.

ALTER TABLE relations ADD COLUMN sepa_mandate_ref TEXT;

ALTER TABLE relations ADD COLUMN sepa_mandate_date TEXT;
)sql";

// The column is NULL for existing documents and has no CHECK, so the writer must validate the
// country. It belongs to the document and does not change when the relation's own country does.
constexpr const char* k023InvoiceOss = R"sql(-- One-Stop-Shop destination country of a document.

ALTER TABLE invoices ADD COLUMN oss_country TEXT;
)sql";

// This is a value apart from invoices.discount_pct, and no trigger links the two: changing a
// customer's default leaves stored documents as they are.
constexpr const char* k024RelationDiscount = R"sql(-- Default discount percentage of a customer.

ALTER TABLE relations ADD COLUMN default_discount_pct TEXT;
)sql";

// With tiers 10 at '4.50' and 50 at '4.00', 12 units cost 4.50 each and 60 units 4.00 each; for 9
// units no tier applies. The tier to use is thus the one with the highest min_qty not above the
// quantity. min_qty is an INTEGER so that 9 sorts before 10, and the key allows one price per
// threshold.
constexpr const char* k025CatalogTiers = R"sql(-- Quantity prices: from min_qty units on, one unit costs unit_price.

CREATE TABLE IF NOT EXISTS catalog_tiers (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    min_qty INTEGER NOT NULL,
    unit_price TEXT NOT NULL DEFAULT '0',
    PRIMARY KEY (company_id, item_id, min_qty)
);
)sql";

// Because seq and not the component is in the key, the same item may occur twice in a bundle, for
// instance with different descriptions. Changing the order means rewriting key values, and two
// rows of a bundle may not hold the same seq even for a moment. Neither item is checked to exist.
constexpr const char* k026CatalogComponents = R"sql(-- Contents of a bundle, ordered by seq.

CREATE TABLE IF NOT EXISTS catalog_components (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    component_item_id TEXT NOT NULL,
    quantity TEXT NOT NULL DEFAULT '1',
    description TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (company_id, item_id, seq)
);
)sql";

// amount has to be read together with kind: '2.50' is a sum of money for 'fixed' and a percentage
// for 'percentage'. The CHECK refuses other words, so a third kind needs a new migration that
// changes it. Setting active to 0 retires a charge while the links to it stay in place.
constexpr const char* k027Charges =
    R"sql(-- Mandatory charges (recycling fee, deposit, shipping): editable, since such amounts
-- change and differ per country.

CREATE TABLE IF NOT EXISTS charges (
    company_id TEXT NOT NULL,
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'fixed' CHECK (kind IN ('fixed', 'percentage')),
    amount TEXT NOT NULL DEFAULT '0',
    vat TEXT NOT NULL DEFAULT 'standard',
    country TEXT,
    active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);
)sql";

// The key holds every column, so a charge is linked to an item once at most and a row carries no
// data of its own. It starts with the item, which suits finding the charges of an item; finding
// the items of a charge has no index. Deleting an item or a charge leaves its links behind.
constexpr const char* k028CatalogItemCharges =
    R"sql(-- Charges linked to a catalog item; each becomes a line of its own on a document.

CREATE TABLE IF NOT EXISTS catalog_item_charges (
    company_id TEXT NOT NULL,
    item_id TEXT NOT NULL,
    charge_id TEXT NOT NULL,
    PRIMARY KEY (company_id, item_id, charge_id)
);
)sql";

// The order is a dependency order: 005 alters the invoices table that 003 creates, and 013 puts
// triggers on tables from 003, 006, 007, 009, 011 and 012. An id is also the mark by which a
// script counts as applied. Renaming 005_doc_kind would make it look new to an existing database,
// and its ALTER TABLE would then fail on a column that is already there. A new script needs both
// its constant and an entry at the end.
constexpr Migration kMigrations[] = {
    {"001_initial", k001Initial},
    {"002_catalog", k002Catalog},
    {"003_invoicing", k003Invoicing},
    {"004_branding", k004Branding},
    {"005_doc_kind", k005DocKind},
    {"006_ledger_bookings", k006LedgerBookings},
    {"007_payments", k007Payments},
    {"008_relation_segment", k008RelationSegment},
    {"009_dunning", k009Dunning},
    {"010_dunning_texts", k010DunningTexts},
    {"011_bankimport", k011Bankimport},
    {"012_recurring", k012Recurring},
    {"013_company_fk_triggers", k013CompanyFkTriggers},
    {"014_line_type", k014LineType},
    {"015_api_keys", k015ApiKeys},
    {"016_external_refs", k016ExternalRefs},
    {"017_pos", k017Pos},
    {"018_integrations", k018Integrations},
    {"019_integration_runs", k019IntegrationRuns},
    {"020_document_shares", k020DocumentShares},
    {"021_invoice_discount", k021InvoiceDiscount},
    {"022_sepa_mandate", k022SepaMandate},
    {"023_invoice_oss", k023InvoiceOss},
    {"024_relation_discount", k024RelationDiscount},
    {"025_catalog_tiers", k025CatalogTiers},
    {"026_catalog_components", k026CatalogComponents},
    {"027_charges", k027Charges},
    {"028_catalog_item_charges", k028CatalogItemCharges},
};

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it
// without copying.
std::span<const Migration> migrations() { return kMigrations; }

}  // namespace kestrune::storage
