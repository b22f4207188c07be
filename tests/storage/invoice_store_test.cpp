/*
 * Checks how invoices and their lines are written, read, replaced, deleted and listed, against a
 * real database file. Writes go through the fixture's insert and update, each in a transaction of
 * its own, while reads use the shared db.tx(). Raw SQL through db.rows() and db.exec() shows what
 * the columns hold, or puts values there that the store itself would not write. The relation added
 * by the fixture must exist first, because the database refuses an invoice for a relation the
 * company does not have.
 */
#include "storage/invoice_store.hpp"

#include <map>

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using namespace std::chrono;
using domain::DocKind;
using domain::Invoice;
using domain::InvoiceStatus;
using testing::add_relation;
using testing::contains;
using testing::error_of;
using testing::MigratedDb;
using testing::sample_invoice;
using testing::sample_line;

class InvoiceStore : public ::testing::Test {
 protected:
  InvoiceStore() { add_relation(db, "acme", "000001"); }

  // pool() first commits the shared transaction that an earlier get() or ids() left open, so this
  // writer does not wait for it. When insert_invoice throws, commit is not reached and the
  // transaction rolls back.
  void insert(const Invoice& d) const {
    auto tx = db.pool().write();
    insert_invoice(tx, d);
    tx.commit();
  }
  void update(const Invoice& d) const {
    auto tx = db.pool().write();
    update_invoice(tx, d);
    tx.commit();
  }
  std::optional<Invoice> get(const std::string& id, const std::string& company = "acme") const {
    return get_invoice(db.tx(), company, id);
  }
  // Joins the ids in the order of the listing, so that one string comparison checks both the
  // filter and the order.
  std::string ids(std::optional<DocKind> kind, std::optional<InvoiceStatus> status) const {
    std::string out;
    for (const auto& d : list_invoices(db.tx(), "acme", kind, status)) out += (out.empty() ? "" : ",") + d.id;
    return out;
  }
  // Gives one "number:description" per line, as in "1:Uren". The id is pasted into the SQL, so
  // pass plain test ids without quotes.
  std::string lines_of(const std::string& id) const {
    return db.rows("SELECT line_nr || ':' || description FROM invoice_lines WHERE invoice_id = '" + id +
                   "' ORDER BY line_nr");
  }

  MigratedDb db{MigratedDb::Where::File};
};

// Departs from the sample in many header fields, so that a column forgotten in the store shows up
// as a difference. The empty notes matter too: they must come back as empty text and not as NULL,
// which AFailedWriteLeavesNothingOfTheCall sees as "d1|".
Invoice full_invoice() {
  Invoice d = sample_invoice("acme", "d1");
  d.kind = DocKind::credit_note;
  d.number = "CN-2025-0001";
  d.source_id = "d0";
  d.due_date = year_month_day{year{2025}, March, day{31}};
  d.currency = "USD";
  d.reference = "PO 7";
  d.notes = "";
  d.discount_pct = "2.50";
  d.oss_country = "DE";
  d.status = InvoiceStatus::partially_paid;
  d.prices_include_vat = true;
  auto text = sample_line(3, "Tekst");
  text.line_type = domain::LineType::text;
  auto full = sample_line(1, "Caf\xc3\xa9");
  full.unit = "uur";
  full.vat = domain::VatTreatment::reverse;
  full.discount_pct = "10";
  full.catalog_item_id = "ART-00001";
  // The order 3, 1, 2 is deliberate: a store that returned lines in insertion order would fail the
  // tests that expect 1, 2, 3.
  d.lines = {text, full, sample_line(2)};
  return d;
}

TEST_F(InvoiceStore, ReadsBackWhatItWroteWithLinesByNumber) {
  Invoice d = full_invoice();
  insert(d);
  Invoice expected = d;
  // Indexes 1, 2 and 0 of the input carry line numbers 1, 2 and 3.
  expected.lines = {d.lines[1], d.lines[2], d.lines[0]};
  EXPECT_EQ(get("d1"), expected);
  EXPECT_EQ(db.rows("SELECT kind, status, issue_date, due_date, prices_include_vat FROM invoices"),
            "credit_note|partially_paid|2025-03-01|2025-03-31|1");

  Invoice bare = sample_invoice("acme", "d2");
  // The gaps between 1, 5 and 9 must survive: line numbers are stored as given and not renumbered.
  bare.lines = {sample_line(1), sample_line(5), sample_line(9)};
  insert(bare);
  EXPECT_EQ(get("d2"), bare);
  EXPECT_EQ(db.rows("SELECT number, due_date, reference, unit FROM invoices JOIN invoice_lines "
                    "ON invoice_id = id WHERE id = 'd2' AND line_nr = 1"),
            "NULL|NULL|NULL|NULL");
}

// Reading does not fail on an unknown word but takes a default: 'credit' is not 'credit_note', so
// the kind becomes invoice, and 'Paid' fails on its capital and becomes draft. Words are not
// trimmed, so ' zero' reads as standard VAT. Dates are trimmed, so ' 2024-02-29 ' is still read,
// but an empty due date becomes 1970-01-01 and not an unset one.
TEST_F(InvoiceStore, StoredWordsAndDatesOutsideTheirFormsReadAsFallbacks) {
  insert(sample_invoice("acme", "d1"));
  ASSERT_EQ(db.exec("UPDATE invoices SET kind = 'credit', status = 'Paid', issue_date = ' 2024-02-29 ', "
                    "due_date = ''; UPDATE invoice_lines SET line_type = 'TEXT', vat = ' zero'"),
            "");
  auto d = get("d1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, DocKind::invoice);
  EXPECT_EQ(d->status, InvoiceStatus::draft);
  EXPECT_EQ(d->issue_date, (year_month_day{year{2024}, February, day{29}}));
  EXPECT_EQ(d->due_date, (year_month_day{year{1970}, January, day{1}}));
  EXPECT_EQ(d->lines.at(0).line_type, domain::LineType::item);
  EXPECT_EQ(d->lines.at(0).vat, domain::VatTreatment::standard);
}

TEST_F(InvoiceStore, UpdateRewritesEveryColumnAndReplacesTheLines) {
  insert(full_invoice());
  // Kept from before the update, since created_at must stay while the other header fields are
  // rewritten.
  const std::string created = db.rows("SELECT created_at FROM invoices WHERE id = 'd1'");
  Invoice changed = sample_invoice("acme", "d1");  // no number, other kind and status
  changed.relation_id = "elsewhere";               // the tenant trigger guards inserts only
  changed.lines = {sample_line(4, "Nieuw")};
  update(changed);
  EXPECT_EQ(get("d1"), changed);
  EXPECT_EQ(db.rows("SELECT created_at FROM invoices WHERE id = 'd1'"), created);

  changed.lines.clear();
  update(changed);
  EXPECT_EQ(lines_of("d1"), "");
}

// Runs each faulty write in a transaction that is never committed, then checks that d1 and its
// three lines are as before and that no other invoice appeared.
TEST_F(InvoiceStore, AFailedWriteLeavesNothingOfTheCall) {
  insert(full_invoice());
  // The new notes make a half-done update visible: if the header change survived the failing
  // second line, the row would read "d1|changed".
  Invoice twice = sample_invoice("acme", "d1");
  twice.notes = "changed";
  twice.lines = {sample_line(1, "A"), sample_line(1, "B")};

  struct Case {
    const char* name;
    std::function<void(Tx&)> write;
    const char* error;
  };
  Invoice foreign = sample_invoice("acme", "d2");
  foreign.relation_id = "999999";
  Invoice duplicate_lines = twice;
  duplicate_lines.id = "d3";
  // The last case fails because of its lines: they name an invoice the company does not have. The
  // same update without lines passes silently, as the next test shows.
  const Case cases[] = {
      {"update with two lines of one number", [&](Tx& tx) { update_invoice(tx, twice); }, "UNIQUE constraint failed"},
      {"insert for a relation of no company row", [&](Tx& tx) { insert_invoice(tx, foreign); },
       "relation_id bestaat niet binnen deze company"},
      {"insert with two lines of one number", [&](Tx& tx) { insert_invoice(tx, duplicate_lines); },
       "UNIQUE constraint failed"},
      {"insert of an existing id", [&](Tx& tx) { insert_invoice(tx, full_invoice()); }, "UNIQUE constraint failed"},
      {"update of a missing document with lines",
       [&](Tx& tx) { update_invoice(tx, sample_invoice("acme", "missing")); },
       "invoice_id bestaat niet binnen deze company"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    {
      auto tx = db.pool().write();
      error = error_of([&] { c.write(tx); });
    }  // not committed: rolled back
    EXPECT_TRUE(contains(error, "Storage: ") && contains(error, c.error)) << error;
    EXPECT_EQ(db.rows("SELECT id, notes FROM invoices"), "d1|");
    EXPECT_EQ(lines_of("d1"), "1:Caf\xc3\xa9\n2:Uren\n3:Tekst");
  }
}

// With no lines to write, nothing refers to the missing header, so the call succeeds and changes
// no row. A caller cannot tell from it whether the document existed.
TEST_F(InvoiceStore, UpdateOrDeleteOfAMissingDocumentWithoutLinesDoesNothing) {
  Invoice missing = sample_invoice("acme", "missing");
  missing.lines.clear();
  EXPECT_EQ(error_of([&] { update(missing); }), "");
  EXPECT_EQ(error_of([&] {
              auto tx = db.pool().write();
              delete_invoice(tx, "acme", "missing");
              tx.commit();
            }),
            "");
  EXPECT_EQ(db.rows("SELECT count(*) FROM invoices"), "0");
}

TEST_F(InvoiceStore, DeleteRemovesHeaderAndLinesButNotWhatNamesTheDocument) {
  insert(full_invoice());
  insert(sample_invoice("acme", "d2"));
  // The payment names d1 and must outlive it, so deleting an invoice neither cascades to payments
  // nor is blocked by them.
  ASSERT_EQ(db.exec("INSERT INTO payments (company_id, id, invoice_id, amount, paid_on) "
                    "VALUES ('acme', 'p1', 'd1', '5', '2025-03-02')"),
            "");
  {
    auto tx = db.pool().write();
    delete_invoice(tx, "acme", "d1");
    tx.commit();
  }
  EXPECT_EQ(get("d1"), std::nullopt);
  EXPECT_EQ(lines_of("d1"), "");
  EXPECT_EQ(lines_of("d2"), "1:Uren");
  EXPECT_EQ(db.rows("SELECT id FROM payments"), "p1");
}

TEST_F(InvoiceStore, ListsNewestFirstWithFilters) {
  struct Doc {
    const char* id;
    DocKind kind;
    InvoiceStatus status;
    const char* created_at;
  };
  const Doc docs[] = {
      {"old-invoice", DocKind::invoice, InvoiceStatus::sent, "2025-01-01 10:00:00"},
      {"credit", DocKind::credit_note, InvoiceStatus::draft, "2025-01-02 10:00:00"},
      {"draft-quote", DocKind::quote, InvoiceStatus::draft, "2025-01-03 10:00:00"},
      {"sent-quote", DocKind::quote, InvoiceStatus::sent, "2025-01-04 10:00:00"},
  };
  for (const auto& doc : docs) {
    Invoice d = sample_invoice("acme", doc.id);
    d.kind = doc.kind;
    d.status = doc.status;
    insert(d);
    // Inserts in quick succession could share a creation time, so each document gets a fixed one.
    // They go in oldest first, which makes the expected order the reverse of insertion.
    ASSERT_EQ(
        db.exec(std::string("UPDATE invoices SET created_at = '") + doc.created_at + "' WHERE id = '" + doc.id + "'"),
        "");
  }
  EXPECT_EQ(ids(std::nullopt, std::nullopt), "sent-quote,draft-quote,credit,old-invoice");
  EXPECT_EQ(ids(DocKind::credit_note, std::nullopt), "credit");
  EXPECT_EQ(ids(DocKind::quote, InvoiceStatus::draft), "draft-quote");
  EXPECT_EQ(ids(std::nullopt, InvoiceStatus::sent), "sent-quote,old-invoice");
  EXPECT_EQ(ids(DocKind::order, std::nullopt), "");

  auto all = list_invoices(db.tx(), "acme", std::nullopt, std::nullopt);
  ASSERT_EQ(all.size(), 4u);
  // A listing carries the lines too, not just headers. Lines hold no invoice id, so those of a
  // sample with any other id compare equal.
  EXPECT_EQ(all[0].lines, sample_invoice("acme", "x").lines);
}

// Both companies have a document "a". If lines were matched by document id alone, acme's "a" would
// get the four lines of the other company on top of its own two.
TEST_F(InvoiceStore, AListingGivesEachDocumentItsOwnLinesInLineOrder) {
  add_relation(db, "other", "000001");
  const auto with_lines = [](const std::string& company, const std::string& id, DocKind kind,
                             std::vector<int> numbers) {
    Invoice d = sample_invoice(company, id);
    d.kind = kind;
    d.lines.clear();
    for (int nr : numbers) {
      auto line = sample_line(nr);
      line.description = id + "-" + std::to_string(nr);
      d.lines.push_back(line);
    }
    return d;
  };
  insert(with_lines("acme", "b", DocKind::invoice, {3, 1, 2}));
  insert(with_lines("acme", "a", DocKind::quote, {2, 1}));
  insert(with_lines("acme", "c", DocKind::invoice, {}));
  insert(with_lines("other", "a", DocKind::quote, {1, 2, 3, 4}));
  // Collects the lines by id in a sorted map, so the order of documents does not matter here while
  // the order of lines still does.
  const auto render = [](const std::vector<Invoice>& docs) {
    std::map<std::string, std::string> out;
    for (const auto& d : docs) {
      for (const auto& l : d.lines) out[d.id] += l.description + ";";
      // Adds an empty entry for a document without lines and leaves an existing one alone, so "c"
      // shows as "c=" and does not vanish from the text.
      out.try_emplace(d.id);
    }
    std::string text;
    for (const auto& [id, lines] : out) text += id + "=" + lines + " ";
    return text;
  };
  EXPECT_EQ(render(list_invoices(db.tx(), "acme", std::nullopt, std::nullopt)), "a=a-1;a-2; b=b-1;b-2;b-3; c= ");
  // The filter must drop the quote "a" along with its lines, and still give "b" its own lines and
  // "c" none.
  EXPECT_EQ(render(list_invoices(db.tx(), "acme", DocKind::invoice, std::nullopt)), "b=b-1;b-2;b-3; c= ");
  EXPECT_EQ(render(list_invoices(db.tx(), "other", std::nullopt, std::nullopt)), "a=a-1;a-2;a-3;a-4; ");
}

TEST_F(InvoiceStore, FindsADocumentIdByItsNumber) {
  Invoice d = sample_invoice("acme", "d1");
  d.number = "2025-0001";
  insert(d);
  EXPECT_EQ(find_invoice_id_by_number(db.tx(), "acme", "2025-0001"), "d1");
  EXPECT_EQ(find_invoice_id_by_number(db.tx(), "acme", "2025-0002"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::storage
