/*
 * Reads and writes three company-scoped tables: dunning levels, reminder texts and the log of
 * reminders sent. No function here begins or commits a transaction: the caller's `tx` does, so a
 * group of calls stands or falls together. Each SQL text sits directly above the function that
 * uses it, and the numbers ?1, ?2 and so on are the contract between them. Reads of levels and
 * texts pass through shared row decoders. Saving a level without an id runs the counter, the check
 * for a free id and the insert in that order on one transaction.
 */
#include "storage/dunning_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sequences.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

// Row decoders, columns by name. `cost_mode` other than "fixed"/"wik" gives none; the two
// amounts read through decimal_or_zero, so an unreadable stored amount is 0.
domain::DunningLevel dunning_level_from_row(const SQLite::Statement& row) {
  // Columns are found by name, so a SELECT that feeds this decoder must return each of them under
  // that name; their order is free.
  domain::DunningLevel level;
  level.company_id = row::text(row, "company_id");
  level.id = row::text(row, "id");
  level.ordinal = row::integer(row, "ordinal");
  level.name = row::text(row, "name");
  level.days_after_due = row::integer(row, "days_after_due");
  level.cost_mode = row::word(row, "cost_mode", domain::parse_cost_mode);
  level.fixed_amount = row::decimal(row, "fixed_amount");
  level.include_interest = row::flag(row, "include_interest");
  level.interest_rate = row::decimal(row, "interest_rate");
  level.active = row::flag(row, "active");
  return level;
}

// Shared by the list and the single read, so both SELECTs must keep naming these five columns.
// `updated_at` is written by the upsert but not read back here.
domain::DunningText dunning_text_from_row(const SQLite::Statement& row) {
  domain::DunningText text;
  text.company_id = row::text(row, "company_id");
  text.level_ordinal = row::integer(row, "level_ordinal");
  text.segment = row::text(row, "segment");
  text.subject = row::text(row, "subject");
  text.body = row::text(row, "body");
  return text;
}

}  // namespace

// `company_id` is selected although the filter already fixes it, because the decoder fills it into
// each level.
constexpr const char* kListLevels =
    "SELECT company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, include_interest, "
    "interest_rate, active FROM dunning_levels WHERE company_id = ?1 ORDER BY ordinal";

std::vector<domain::DunningLevel> list_dunning_levels(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListLevels);
    st.bind(1, company_id);
    std::vector<domain::DunningLevel> levels;
    while (st.executeStep()) levels.push_back(dunning_level_from_row(st));
    return levels;
  });
}

constexpr const char* kLevelExists = "SELECT 1 FROM dunning_levels WHERE company_id = ?1 AND id = ?2";

// The counter knows nothing of ids that callers chose themselves, hence the loop. If the counter
// yields 3 while a level was saved earlier under "0003", that draw is skipped and the next one,
// "0004", is answered.
std::string next_dunning_level_id(Tx& tx, const std::string& company_id) {
  for (;;) {
    std::string id = pad_counter(next_sequence(tx, company_id, "dunning_level"), 4);
    // executeStep() is true when a row was found, so the lambda's result means the id is in use.
    // The statement lives for one round only and needs no reset before the next id is bound.
    bool taken = with_storage_errors([&] {
      SQLite::Statement st(tx.db(), kLevelExists);
      st.bind(1, company_id);
      st.bind(2, id);
      return st.executeStep();
    });
    if (!taken) return id;
  }
}

// A plain insert: an id that exists already raises an error here instead of overwriting the level.
constexpr const char* kInsertLevel =
    "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, "
    "include_interest, interest_rate, active) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
// The update branch reuses ?3 to ?10, so each value is bound once. The existing row is changed in
// place and not replaced, which is why columns left out of the SET list survive. SQLite accepts
// this conflict target only with a unique index or primary key on (company_id, id).
constexpr const char* kUpsertLevel =
    "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, fixed_amount, "
    "include_interest, interest_rate, active) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
    "ON CONFLICT(company_id, id) DO UPDATE SET ordinal = ?3, name = ?4, days_after_due = ?5, cost_mode = ?6, "
    "fixed_amount = ?7, include_interest = ?8, interest_rate = ?9, active = ?10";

std::string upsert_dunning_level(Tx& tx, const domain::DunningLevel& level) {
  // A drawn id is free (checked under this transaction's write lock), so it is inserted and
  // can never overwrite a level.
  const bool drawn = core::trim_white_space(level.id).empty();
  std::string id = drawn ? next_dunning_level_id(tx, level.company_id) : level.id;
  with_storage_errors([&] {
    // Both statements number their ten parameters alike, so one block of binds serves either. A
    // new column must get the same number in both.
    SQLite::Statement st(tx.db(), drawn ? kInsertLevel : kUpsertLevel);
    st.bind(1, level.company_id);
    st.bind(2, id);
    st.bind(3, level.ordinal);
    st.bind(4, level.name);
    st.bind(5, level.days_after_due);
    // Stored as the word that parse_cost_mode reads back in the decoder. The temporary string may
    // die after this line because SQLiteCpp's bind copies it.
    st.bind(6, std::string(domain::word(level.cost_mode)));
    // Amounts and rates are bound as decimal text, not as a double, so binding adds no binary
    // rounding.
    st.bind(7, level.fixed_amount.to_string());
    bind_flag(st, 8, level.include_interest);
    st.bind(9, level.interest_rate.to_string());
    bind_flag(st, 10, level.active);
    st.exec();
  });
  return id;
}

constexpr const char* kDeleteLevel = "DELETE FROM dunning_levels WHERE company_id = ?1 AND id = ?2";

// The number of deleted rows is dropped, so the caller cannot tell a removal from an id that was
// not there.
void delete_dunning_level(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDeleteLevel);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

constexpr const char* kListTexts =
    "SELECT company_id, level_ordinal, segment, subject, body FROM dunning_texts WHERE company_id = ?1 "
    "ORDER BY level_ordinal, segment";

std::vector<domain::DunningText> list_dunning_texts(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListTexts);
    st.bind(1, company_id);
    std::vector<domain::DunningText> texts;
    while (st.executeStep()) texts.push_back(dunning_text_from_row(st));
    return texts;
  });
}

constexpr const char* kGetText =
    "SELECT company_id, level_ordinal, segment, subject, body FROM dunning_texts WHERE company_id = ?1 "
    "AND level_ordinal = ?2 AND segment = ?3";

// Matches the segment exactly and does not fall back to "*". A caller that wants the general text
// when a segment has none must ask a second time with "*".
std::optional<domain::DunningText> get_dunning_text(Tx& tx, const std::string& company_id, std::int64_t level_ordinal,
                                                    const std::string& segment) {
  // The return type is spelled out because the two returns differ in type, nullopt and a text, and
  // a lambda cannot deduce a common one.
  return with_storage_errors([&]() -> std::optional<domain::DunningText> {
    SQLite::Statement st(tx.db(), kGetText);
    st.bind(1, company_id);
    st.bind(2, level_ordinal);
    st.bind(3, segment);
    if (!st.executeStep()) return std::nullopt;
    return dunning_text_from_row(st);
  });
}

// datetime('now') is UTC in the form "YYYY-MM-DD HH:MM:SS". It stands in both branches, so an
// overwrite renews the time even when subject and body are unchanged.
constexpr const char* kUpsertText =
    "INSERT INTO dunning_texts (company_id, level_ordinal, segment, subject, body, updated_at) "
    "VALUES (?1,?2,?3,?4,?5, datetime('now')) ON CONFLICT(company_id, level_ordinal, segment) "
    "DO UPDATE SET subject = ?4, body = ?5, updated_at = datetime('now')";

void upsert_dunning_text(Tx& tx, const domain::DunningText& text) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kUpsertText);
    st.bind(1, text.company_id);
    st.bind(2, text.level_ordinal);
    st.bind(3, text.segment);
    st.bind(4, text.subject);
    st.bind(5, text.body);
    st.exec();
  });
}

constexpr const char* kDeleteText =
    "DELETE FROM dunning_texts WHERE company_id = ?1 AND level_ordinal = ?2 AND segment = ?3";

// Removes the text of one segment only; the level's texts for other segments, "*" included, stay.
void delete_dunning_text(Tx& tx, const std::string& company_id, std::int64_t level_ordinal,
                         const std::string& segment) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDeleteText);
    st.bind(1, company_id);
    st.bind(2, level_ordinal);
    st.bind(3, segment);
    st.exec();
  });
}

constexpr const char* kLastLevel =
    "SELECT MAX(level_ordinal) FROM dunning_log WHERE company_id = ?1 AND invoice_id = ?2";

std::optional<std::int64_t> last_dunning_level(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&]() -> std::optional<std::int64_t> {
    auto st = tx.statement(kLastLevel);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    // MAX without GROUP BY answers one row even when nothing matches, with NULL in it. The NULL
    // test is therefore what detects an invoice without reminders. Logged ordinals 1, 2 and 2 give
    // 2.
    if (!st.executeStep() || st.getColumn(0).isNull()) return std::nullopt;
    std::int64_t level = st.getColumn(0).getInt64();
    // This is the maximum, so a value of 0 or less means that no logged ordinal lies above 0.
    if (level <= 0) return std::nullopt;
    return level;
  });
}

// The level outranks the time: level 2 sent in March is chosen over level 1 sent in April.
// `sent_at` only decides between rows of the same level.
constexpr const char* kLastLog =
    "SELECT level_ordinal, sent_at FROM dunning_log WHERE company_id = ?1 AND invoice_id = ?2 "
    "ORDER BY level_ordinal DESC, sent_at DESC LIMIT 1";

std::optional<LastDunningLog> last_dunning_log(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&]() -> std::optional<LastDunningLog> {
    SQLite::Statement st(tx.db(), kLastLog);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    // Without an aggregate an empty log gives no row at all, unlike the MAX query of
    // last_dunning_level.
    if (!st.executeStep()) return std::nullopt;
    LastDunningLog last{row::integer(st, "level_ordinal"), row::text(st, "sent_at")};
    // The same cut-off as in last_dunning_level, so the two functions agree on whether an invoice
    // has been dunned.
    if (last.level_ordinal <= 0) return std::nullopt;
    return last;
  });
}

constexpr const char* kInsertLog =
    "INSERT INTO dunning_log (company_id, id, invoice_id, level_ordinal, channel, sent_at, amount_due, costs) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)";

// The answered id is what delete_dunning_log needs to take the row back, so a caller that may have
// to undo the reminder must keep it.
std::string insert_dunning_log(Tx& tx, const DunningLogEntry& entry) {
  std::string id = core::trim_white_space(entry.id).empty() ? core::new_id() : entry.id;
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kInsertLog);
    st.bind(1, entry.company_id);
    st.bind(2, id);
    st.bind(3, entry.invoice_id);
    st.bind(4, entry.level_ordinal);
    st.bind(5, entry.channel);
    // Bound as given, without conversion. last_dunning_log sorts this column as text, so mixed
    // offsets or formats would upset its choice among rows of one level.
    st.bind(6, entry.sent_at);
    st.bind(7, entry.amount_due.to_string());
    st.bind(8, entry.costs.to_string());
    st.exec();
  });
  return id;
}

constexpr const char* kDeleteLog = "DELETE FROM dunning_log WHERE company_id = ?1 AND id = ?2";

// Both last-level reads look at the log afresh, so removing a row also lowers their answer: with
// levels 1 and 2 logged, deleting the row of level 2 makes level 1 the last again.
void delete_dunning_log(Tx& tx, const std::string& company_id, const std::string& id) {
  with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kDeleteLog);
    st.bind(1, company_id);
    st.bind(2, id);
    st.exec();
  });
}

}  // namespace kestrune::storage
