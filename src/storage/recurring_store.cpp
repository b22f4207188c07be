/*
 * Keeps recurring invoice templates in SQLite and moves them from one period to the next. Reads
 * select one shared column list and turn rows into templates, falling back to the caller's `today`
 * for dates that do not parse; insert and upsert share one binding routine whose numbers follow
 * that same list. A scheduled run lists the due templates, then claims a period with a conditional
 * update, which decides between runs that saw the same template. New ids come from a company
 * counter and are checked against the stored rows.
 */
#include "storage/recurring_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/time.hpp"
#include "storage/binding.hpp"
#include "storage/line_lists.hpp"
#include "storage/row.hpp"
#include "storage/sequences.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

using domain::RecurringTemplate;

namespace {

// The order here is the numbering of bind_template and of the ?1 to ?16 in kInsertRecurring. Reads
// go by column name and do not depend on it, but moving or adding a column means changing the
// list, the binds and both write statements together.
constexpr const char* kColumns =
    "company_id, id, relation_id, title, frequency, start_date, end_date, next_run, active, "
    "auto_send, payment_term_days, currency, prices_include_vat, reference, notes, lines_json";

// Stored dates are read as they are, untrimmed.
std::chrono::year_month_day stored_date(const std::string& text, std::chrono::year_month_day today) {
  return core::parse_date(text).value_or(today);
}

// A row of the template columns. Unreadable line text gives no lines, an unreadable date the
// local date of `today`, an unknown frequency word monthly.
RecurringTemplate recurring_from_row(const SQLite::Statement& row, std::chrono::year_month_day today) {
  RecurringTemplate t;
  t.lines = lines_from_json(row::text(row, "lines_json"));
  t.company_id = row::text(row, "company_id");
  t.id = row::text(row, "id");
  t.relation_id = row::text(row, "relation_id");
  t.title = row::text(row, "title");
  t.currency = row::text(row, "currency");
  t.frequency = row::word(row, "frequency", domain::parse_frequency);
  t.start_date = stored_date(row::text(row, "start_date"), today);
  t.next_run = stored_date(row::text(row, "next_run"), today);
  // Only a NULL end date means that the template has no end. One that is present but unreadable
  // becomes `today`, so it still counts as an end.
  if (auto end = row::optional_text(row, "end_date")) t.end_date = stored_date(*end, today);
  t.active = row::flag(row, "active");
  t.auto_send = row::flag(row, "auto_send");
  t.prices_include_vat = row::flag(row, "prices_include_vat");
  t.payment_term_days = row::integer(row, "payment_term_days");
  t.reference = row::optional_text(row, "reference");
  t.notes = row::optional_text(row, "notes");
  return t;
}

// Expects a statement with its parameters bound and not yet stepped; the templates come out in the
// order of the query.
std::vector<RecurringTemplate> read_all(SQLite::Statement& st, std::chrono::year_month_day today) {
  std::vector<RecurringTemplate> out;
  while (st.executeStep()) out.push_back(recurring_from_row(st, today));
  return out;
}

// Binds the sixteen columns in table order.
void bind_template(SQLite::Statement& st, const RecurringTemplate& t) {
  std::string lines;
  try {
    lines = lines_to_json(t.lines);
  } catch (const std::exception&) {
    lines = "[]";
  }
  st.bind(1, t.company_id);
  st.bind(2, t.id);
  st.bind(3, t.relation_id);
  st.bind(4, t.title);
  // bind copies the text into SQLite, so this temporary string need not outlive the call.
  st.bind(5, std::string(domain::word(t.frequency)));
  bind_date(st, 6, t.start_date);
  bind_optional_date(st, 7, t.end_date);
  bind_date(st, 8, t.next_run);
  bind_flag(st, 9, t.active);
  bind_flag(st, 10, t.auto_send);
  st.bind(11, static_cast<std::int64_t>(t.payment_term_days));
  st.bind(12, t.currency);
  bind_flag(st, 13, t.prices_include_vat);
  bind_optional(st, 14, t.reference);
  bind_optional(st, 15, t.notes);
  st.bind(16, lines);
}

}  // namespace

const std::string kListRecurring =
    std::string("SELECT ") + kColumns + " FROM recurring_templates WHERE company_id = ?1 ORDER BY title";

std::vector<RecurringTemplate> list_recurring(Tx& tx, const std::string& company_id,
                                              std::chrono::year_month_day today) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListRecurring);
    st.bind(1, company_id);
    return read_all(st, today);
  });
}

const std::string kGetRecurring =
    std::string("SELECT ") + kColumns + " FROM recurring_templates WHERE company_id = ?1 AND id = ?2";

std::optional<RecurringTemplate> get_recurring(Tx& tx, const std::string& company_id, const std::string& id,
                                               std::chrono::year_month_day today) {
  // The return type is spelled out because the lambda returns both nullopt and a template, from
  // which no single type could be deduced.
  return with_storage_errors([&]() -> std::optional<RecurringTemplate> {
    SQLite::Statement st(tx.db(), kGetRecurring);
    st.bind(1, company_id);
    st.bind(2, id);
    if (!st.executeStep()) return std::nullopt;
    return recurring_from_row(st, today);
  });
}

const std::string kInsertRecurring = std::string("INSERT INTO recurring_templates (") + kColumns +
                                     ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";

// Built from kInsertRecurring, so it must stay below it: strings at namespace scope are
// initialised in the order of their definitions. The update part reuses the insert's parameter
// numbers, so one bind_template call serves both halves. Only a conflict on the company and id
// becomes an update; another broken constraint still fails.
const std::string kUpsertRecurring =
    kInsertRecurring +
    " ON CONFLICT(company_id, id) DO UPDATE SET relation_id = ?3, title = ?4, frequency = ?5, "
    "start_date = ?6, end_date = ?7, next_run = ?8, active = ?9, auto_send = ?10, "
    "payment_term_days = ?11, currency = ?12, prices_include_vat = ?13, reference = ?14, "
    "notes = ?15, lines_json = ?16";

std::string upsert_recurring(Tx& tx, const RecurringTemplate& tpl) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpsertRecurring);
    bind_template(st, tpl);
    st.exec();
    return tpl.id;
  });
}

// Uses the plain INSERT, so a key that is already stored surfaces as a storage error, where
// upsert_recurring would replace the row.
void insert_recurring(Tx& tx, const RecurringTemplate& tpl) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertRecurring);
    bind_template(st, tpl);
    st.exec();
  });
}

constexpr const char* kDeleteRecurring = "DELETE FROM recurring_templates WHERE company_id = ?1 AND id = ?2";

void delete_recurring(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDeleteRecurring);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

// Text comparison works because the dates are zero-padded and start with the year. With today
// 2025-03-01, a next_run of 2025-02-28 is due if the end date is NULL or 2025-02-28, and not due
// if it is 2025-02-15. A template several periods behind still appears once, with its oldest open
// period.
const std::string kListDue = std::string("SELECT ") + kColumns +
                             " FROM recurring_templates WHERE company_id = ?1 AND active = 1 AND next_run <= ?2 AND "
                             "(end_date IS NULL OR next_run <= end_date) ORDER BY next_run";

std::vector<RecurringTemplate> list_due_recurring(Tx& tx, const std::string& company_id,
                                                  std::chrono::year_month_day today) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListDue);
    st.bind(1, company_id);
    bind_date(st, 2, today);
    return read_all(st, today);
  });
}

constexpr const char* kSetNextRun =
    "UPDATE recurring_templates SET next_run = ?3, active = ?4 WHERE company_id = ?1 AND id = ?2";

// Overwrites whatever next_run is stored, without comparing it first; where two runs may compete
// for a period, claim_recurring_run is the one that checks.
void set_recurring_next_run(Tx& tx, const std::string& company_id, const std::string& id,
                            std::chrono::year_month_day next_run, bool active) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kSetNextRun);
    st.bind(1, company_id);
    st.bind(2, id);
    bind_date(st, 3, next_run);
    bind_flag(st, 4, active);
    st.exec();
  });
}

// The check and the move are one statement, so no other writer can come between them. Suppose two
// runs both read next_run 2025-01-31 and want 2025-02-28: the first changes one row and gets true,
// the second no longer finds 2025-01-31, changes none and gets false.
constexpr const char* kClaimRun =
    "UPDATE recurring_templates SET next_run = ?4, active = ?5 "
    "WHERE company_id = ?1 AND id = ?2 AND next_run = ?3 AND active = 1";

// The claim is exclusive only if it alters what the WHERE tests: pass a next_run other than the
// expected one, or `active` false. With the same date and `active` true, the row would match again
// and the period could be claimed twice.
bool claim_recurring_run(Tx& tx, const std::string& company_id, const std::string& id,
                         std::chrono::year_month_day expected_next_run, std::chrono::year_month_day next_run,
                         bool active) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kClaimRun);
    st.bind(1, company_id);
    st.bind(2, id);
    bind_date(st, 3, expected_next_run);
    bind_date(st, 4, next_run);
    bind_flag(st, 5, active);
    return st.exec() == 1;
  });
}

constexpr const char* kRecurringExists = "SELECT 1 FROM recurring_templates WHERE company_id = ?1 AND id = ?2";

std::string next_recurring_id(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    // Prepared once and reused for each candidate id.
    SQLite::Statement exists(tx.db(), kRecurringExists);
    // Each stored row can make at most one value taken, so this ends.
    for (;;) {
      // A counter value of 7 gives "0007"; if a stored template has that id, the next round tries
      // "0008".
      std::string id = pad_counter(next_sequence(tx, company_id, "recurring"), 4);
      // After a taken id the statement still stands on the row it found, and SQLite accepts new
      // values only after a reset. On the first round this does nothing.
      exists.reset();
      exists.bind(1, company_id);
      exists.bind(2, id);
      if (!exists.executeStep()) return id;
    }
  });
}

}  // namespace kestrune::storage
