/*
 * Moves documents between domain::Invoice and two tables, one row per header in `invoices` and one
 * per line in `invoice_lines`. Reads build the document from its header row and attach lines
 * afterwards: with a second statement for a single document or a walk, or in one pass over the
 * company's lines for a full listing. Writes bind the header through one shared parameter list,
 * then store the lines one by one. Nothing is kept between calls: statements come from the
 * caller's Tx, and its transaction is what holds the several statements of one call together.
 */
#include "storage/invoice_store.hpp"

#include <string_view>
#include <unordered_map>

#include <SQLiteCpp/Statement.h>

#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

// The header columns, in the order every header read lists them.
constexpr const char* kInvoiceColumns =
    "company_id, id, kind, number, source_id, relation_id, issue_date, due_date, currency, "
    "reference, notes, discount_pct, oss_country, status, prices_include_vat";

using domain::Invoice;
using domain::InvoiceLine;

namespace {

constexpr std::chrono::year_month_day kUnreadableDate{std::chrono::year{1970}, std::chrono::January,
                                                      std::chrono::day{1}};

// consteval fixes the position while compiling, so reading a row searches no names, and a column
// moved within kInvoiceColumns takes its reads along.
consteval row::Field header(const char* name) { return row::field_in(kInvoiceColumns, name); }

// A header row (the columns above, by position) as a document without lines. Unknown words
// read as invoice / draft; an unreadable date as 1970-01-01.
Invoice invoice_from_row(const row::Row& row) {
  Invoice d;
  d.company_id = row::text(row, header("company_id"));
  d.id = row::text(row, header("id"));
  d.kind = row::word(row, header("kind"), domain::parse_doc_kind);
  d.number = row::optional_text(row, header("number"));
  d.source_id = row::optional_text(row, header("source_id"));
  d.relation_id = row::text(row, header("relation_id"));
  d.issue_date = row::date(row, header("issue_date"), kUnreadableDate);
  d.due_date = row::optional_date(row, header("due_date"), kUnreadableDate);
  d.currency = row::text(row, header("currency"));
  d.reference = row::optional_text(row, header("reference"));
  d.notes = row::optional_text(row, header("notes"));
  d.discount_pct = row::optional_text(row, header("discount_pct"));
  d.oss_country = row::optional_text(row, header("oss_country"));
  d.status = row::word(row, header("status"), domain::parse_invoice_status);
  d.prices_include_vat = row::flag(row, header("prices_include_vat"));
  return d;
}

// The line columns, first in every line read; the company-wide read adds invoice_id after them.
constexpr const char* kLineColumns =
    "line_nr, line_type, description, quantity, unit, unit_price, vat, discount_pct, catalog_item_id";

// Looks in kLineColumns alone; invoice_id, which the company-wide read appends, is placed by
// kLineInvoiceId instead.
consteval row::Field line_column(const char* name) { return row::field_in(kLineColumns, name); }

// A row of `invoice_lines` (the columns above, by position). Unknown words read as item /
// standard.
InvoiceLine invoice_line_from_row(const row::Row& row) {
  InvoiceLine l;
  l.line_nr = row::integer(row, line_column("line_nr"));
  l.line_type = row::word(row, line_column("line_type"), domain::parse_line_type);
  l.description = row::text(row, line_column("description"));
  // Quantity, unit price and discount stay text from column to record, so no decimal is rounded
  // through a floating-point number here.
  l.quantity = row::text(row, line_column("quantity"));
  l.unit = row::optional_text(row, line_column("unit"));
  l.unit_price = row::text(row, line_column("unit_price"));
  l.vat = row::word(row, line_column("vat"), domain::parse_vat_treatment);
  l.discount_pct = row::optional_text(row, line_column("discount_pct"));
  l.catalog_item_id = row::optional_text(row, line_column("catalog_item_id"));
  return l;
}

// Steps the statement to its end, so the parameters must be bound before the call. Documents keep
// the order of the statement and have no lines yet; no row gives an empty vector.
std::vector<Invoice> read_headers(CachedStatement& st) {
  std::vector<Invoice> out;
  while (st.executeStep()) out.push_back(invoice_from_row(st));
  return out;
}

constexpr const char* kInsertLine =
    "INSERT INTO invoice_lines (company_id, invoice_id, line_nr, line_type, description, quantity, "
    "unit, unit_price, vat, discount_pct, catalog_item_id) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

// Runs one prepared statement once per line, in the order of the vector; a document without lines
// writes nothing. line_nr is stored as given, so the caller must have numbered the lines.
void insert_lines(Tx& tx, const Invoice& document) {
  auto st = tx.statement(kInsertLine);
  for (const auto& line : document.lines) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Clearing
    // then sets all parameters to NULL, so no optional value of one line can carry over to the
    // next.
    st.reset();
    st.clearBindings();
    st.bind(1, document.company_id);
    st.bind(2, document.id);
    st.bind(3, static_cast<std::int64_t>(line.line_nr));
    st.bind(4, std::string(domain::word(line.line_type)));
    st.bind(5, line.description);
    st.bind(6, line.quantity);
    bind_optional(st, 7, line.unit);
    st.bind(8, line.unit_price);
    st.bind(9, std::string(domain::word(line.vat)));
    bind_optional(st, 10, line.discount_pct);
    bind_optional(st, 11, line.catalog_item_id);
    st.exec();
  }
}

constexpr const char* kDeleteLines = "DELETE FROM invoice_lines WHERE company_id = ?1 AND invoice_id = ?2";

// Shared by update and delete. Finding no line to remove is not an error, and the header row is
// left alone.
void delete_lines(Tx& tx, const std::string& company_id, const std::string& id) {
  auto st = tx.statement(kDeleteLines);
  st.bind(1, company_id);
  st.bind(2, id);
  st.exec();
}

}  // namespace

// Built during start-up; kLineColumns is a constant expression and therefore ready before it. The
// finished text is also the key under which a connection caches the statement.
const std::string kSelectLines = std::string("SELECT ") + kLineColumns +
                                 " FROM invoice_lines WHERE company_id = ?1 AND invoice_id = ?2 ORDER BY line_nr";

namespace {

// Runs the prepared kSelectLines for one document and leaves it ready for the next.
std::vector<InvoiceLine> read_lines(CachedStatement& st, const std::string& company_id, const std::string& id) {
  st.bind(1, company_id);
  st.bind(2, id);
  std::vector<InvoiceLine> lines;
  while (st.executeStep()) lines.push_back(invoice_line_from_row(st));
  // A reset keeps the bindings, and the next call overwrites both. If a step throws, this line is
  // skipped and the end of the statement handle does the reset.
  st.reset();
  return lines;
}

}  // namespace

// An unknown document gives an empty vector, just like a document that has no lines; get_invoice
// is the call that tells the two apart.
std::vector<InvoiceLine> load_invoice_lines(Tx& tx, const std::string& company_id, const std::string& id) {
  return with_storage_errors([&] {
    auto st = tx.statement(kSelectLines);
    return read_lines(st, company_id, id);
  });
}

const std::string kSelectInvoice =
    std::string("SELECT ") + kInvoiceColumns + " FROM invoices WHERE company_id = ?1 AND id = ?2";

std::optional<Invoice> get_invoice(Tx& tx, const std::string& company_id, const std::string& id) {
  // The return type is spelled out because the two returns, std::nullopt and a document, would
  // otherwise deduce different types.
  return with_storage_errors([&]() -> std::optional<Invoice> {
    auto st = tx.statement(kSelectInvoice);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    Invoice document = invoice_from_row(st);
    // The header statement is still open on its row here. The lines have a different SQL text and
    // so a statement of their own, which leaves the header's undisturbed.
    document.lines = load_invoice_lines(tx, company_id, id);
    return document;
  });
}

// ?2 and ?3 each occur twice but are bound once; the first comparison of each pair switches that
// filter off when none was asked for. Documents with an equal created_at come in no defined order.
const std::string kListInvoices =
    std::string("SELECT ") + kInvoiceColumns +
    " FROM invoices WHERE company_id = ?1 AND (?2 = '' OR kind = ?2) AND (?3 = '' OR status = ?3) "
    "ORDER BY created_at DESC";

// Every line of the company in one pass, in key order (no sort): the documents of a listing
// receive theirs by id, lines of documents left out by the filters are passed over.
const std::string kSelectCompanyLines = std::string("SELECT ") + kLineColumns +
                                        ", invoice_id FROM invoice_lines WHERE company_id = ?1 "
                                        "ORDER BY invoice_id, line_nr";
// catalog_item_id is the ninth line column, index 8 counted from 0, so invoice_id is at 9. A
// column added to the end of kLineColumns must take over the place of catalog_item_id here.
constexpr int kLineInvoiceId = line_column("catalog_item_id").index + 1;

// Reads all matching headers first, then distributes the company's lines over them through a map
// from id to document. That takes two statements however many documents match.
std::vector<Invoice> list_invoices(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                                   std::optional<domain::InvoiceStatus> status) {
  return with_storage_errors([&] {
    auto st = tx.statement(kListInvoices);
    st.bind(1, company_id);
    st.bind(2, kind ? std::string(domain::word(*kind)) : std::string());
    st.bind(3, status ? std::string(domain::word(*status)) : std::string());
    auto documents = read_headers(st);
    if (documents.empty()) return documents;
    // Keys view the id strings inside `documents` and values point at its elements, so the vector
    // must not grow or be reordered while the map is in use.
    std::unordered_map<std::string_view, Invoice*> by_id;
    by_id.reserve(documents.size());
    for (auto& document : documents) by_id.emplace(document.id, &document);
    auto lines = tx.statement(kSelectCompanyLines);
    lines.bind(1, company_id);
    Invoice* current = nullptr;
    // An owned copy, because the view taken from the row borrows SQLite's buffer, which the next
    // step may reuse.
    std::string current_id;
    while (lines.executeStep()) {
      const auto column = lines.getColumn(kLineInvoiceId);
      const std::string_view id(column.getText(), static_cast<std::size_t>(column.getBytes()));
      // Rows come grouped by document: one lookup per document, not per line.
      if (id != current_id) {
        current_id.assign(id);
        auto it = by_id.find(id);
        // Null marks a document that the filters left out. With rows A, A, B and only A listed, A
        // is looked up once and gets two lines, then B is looked up once and its line is dropped
        // unread.
        current = it == by_id.end() ? nullptr : it->second;
      }
      if (current != nullptr) current->lines.push_back(invoice_line_from_row(lines));
    }
    return documents;
  });
}

// `visit` runs while the listing statement is still open, so the read lasts as long as the visits
// do. The document is a local of the loop: the visitor may change it or move from it, but must not
// keep the reference.
void for_each_invoice(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                      std::optional<domain::InvoiceStatus> status, const std::function<void(Invoice&)>& visit,
                      const std::function<bool(const Invoice&)>& needs_lines) {
  with_storage_errors([&] {
    auto st = tx.statement(kListInvoices);
    st.bind(1, company_id);
    st.bind(2, kind ? std::string(domain::word(*kind)) : std::string());
    st.bind(3, status ? std::string(domain::word(*status)) : std::string());
    // Each document's lines by their key as it comes, so that no more than one document is
    // held at a time.
    auto lines = tx.statement(kSelectLines);
    while (st.executeStep()) {
      Invoice document = invoice_from_row(st);
      // An empty `needs_lines` must be tested first, since calling an empty std::function throws;
      // it means that lines are read for all documents.
      if (!needs_lines || needs_lines(document)) document.lines = read_lines(lines, company_id, document.id);
      visit(document);
    }
  });
}

// The predicate answers false throughout, so the line statement is prepared but not run.
void for_each_invoice_header(Tx& tx, const std::string& company_id, std::optional<domain::DocKind> kind,
                             std::optional<domain::InvoiceStatus> status, const std::function<void(Invoice&)>& visit) {
  for_each_invoice(tx, company_id, kind, status, visit, [](const Invoice&) { return false; });
}

// The header's columns as ?1..?15, in the order of kInvoiceColumns; insert and update bind the
// same list.
void bind_header(SQLite::Statement& st, const Invoice& d) {
  // The update uses ?1 and ?2 in its WHERE clause alone, so binding them there selects the row and
  // cannot change its key.
  st.bind(1, d.company_id);
  st.bind(2, d.id);
  st.bind(3, std::string(domain::word(d.kind)));
  bind_optional(st, 4, d.number);
  bind_optional(st, 5, d.source_id);
  st.bind(6, d.relation_id);
  bind_date(st, 7, d.issue_date);
  bind_optional_date(st, 8, d.due_date);
  st.bind(9, d.currency);
  bind_optional(st, 10, d.reference);
  bind_optional(st, 11, d.notes);
  bind_optional(st, 12, d.discount_pct);
  bind_optional(st, 13, d.oss_country);
  st.bind(14, std::string(domain::word(d.status)));
  bind_flag(st, 15, d.prices_include_vat);
}

// created_at, by which listings are sorted, is not in this list; its value is left to the
// database.
constexpr const char* kInsertInvoice =
    "INSERT INTO invoices (company_id, id, kind, number, source_id, relation_id, issue_date, "
    "due_date, currency, reference, notes, discount_pct, oss_country, status, prices_include_vat) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)";

void insert_invoice(Tx& tx, const Invoice& d) {
  with_storage_errors([&] {
    auto st = tx.statement(kInsertInvoice);
    bind_header(st, d);
    st.exec();
    // Lines refer to their header, so the header row has to exist first.
    insert_lines(tx, d);
  });
}

constexpr const char* kUpdateInvoice =
    "UPDATE invoices SET kind = ?3, number = ?4, source_id = ?5, relation_id = ?6, issue_date = ?7, "
    "due_date = ?8, currency = ?9, reference = ?10, notes = ?11, discount_pct = ?12, oss_country = ?13, "
    "status = ?14, prices_include_vat = ?15 WHERE company_id = ?1 AND id = ?2";

void update_invoice(Tx& tx, const Invoice& d) {
  with_storage_errors([&] {
    auto st = tx.statement(kUpdateInvoice);
    bind_header(st, d);
    st.exec();
    delete_lines(tx, d.company_id, d.id);
    insert_lines(tx, d);
  });
}

constexpr const char* kDeleteInvoice = "DELETE FROM invoices WHERE company_id = ?1 AND id = ?2";

// Works in the reverse order of insert_invoice, so that no line is left referring to a removed
// header.
void delete_invoice(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    delete_lines(tx, company_id, id);
    auto st = tx.statement(kDeleteInvoice);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

// One statement sets both columns, so a number is not stored without its status.
constexpr const char* kSetNumber = "UPDATE invoices SET number = ?3, status = ?4 WHERE company_id = ?1 AND id = ?2";

void set_invoice_number(Tx& tx, const std::string& company_id, const std::string& id, const std::string& number,
                        domain::InvoiceStatus status) {
  with_storage_errors([&] {
    auto st = tx.statement(kSetNumber);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, number);
    st.bind(4, std::string(domain::word(status)));
    st.exec();
  });
}

constexpr const char* kSetStatus = "UPDATE invoices SET status = ?3 WHERE company_id = ?1 AND id = ?2";

// Overwrites whatever status is stored and drops the count of changed rows; change_invoice_status
// is the variant that checks the old status and reports the outcome.
void set_invoice_status(Tx& tx, const std::string& company_id, const std::string& id, domain::InvoiceStatus status) {
  with_storage_errors([&] {
    auto st = tx.statement(kSetStatus);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, std::string(domain::word(status)));
    st.exec();
  });
}

// A row whose number is NULL does not match, as SQL equality with NULL is not true. Without an
// ORDER BY, which of several matches comes back is undefined.
constexpr const char* kFindByNumber = "SELECT id FROM invoices WHERE company_id = ?1 AND number = ?2 LIMIT 1";

std::optional<std::string> find_invoice_id_by_number(Tx& tx, const std::string& company_id, const std::string& number) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    auto st = tx.statement(kFindByNumber);
    st.bind(1, company_id);
    st.bind(2, number);
    if (!st.executeStep()) return std::nullopt;
    return row::text(st, "id");
  });
}

// The status is compared in the statement itself, so of two writers that both saw `from`
// only the first changes the row.
constexpr const char* kChangeStatus =
    "UPDATE invoices SET status = ?5 WHERE company_id = ?1 AND id = ?2 AND kind = ?3 AND status = ?4";

bool change_invoice_status(Tx& tx, const std::string& company_id, const std::string& id, domain::DocKind kind,
                           domain::InvoiceStatus from, domain::InvoiceStatus to) {
  return with_storage_errors([&] {
    auto st = tx.statement(kChangeStatus);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, std::string(domain::word(kind)));
    st.bind(4, std::string(domain::word(from)));
    st.bind(5, std::string(domain::word(to)));
    // exec gives the number of changed rows. If two callers both ask to leave draft, the first
    // changes 1 row and gets true, the second changes 0 and gets false. False does not say whether
    // the document is missing, of another kind or in another status.
    return st.exec() == 1;
  });
}

}  // namespace kestrune::storage
