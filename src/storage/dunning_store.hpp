// A company's dunning procedure: its levels (`dunning_levels`), the reminder texts per level
// ordinal and customer segment (`dunning_texts`, segment "*" for every segment) and the log
// of reminders sent (`dunning_log`).
//
// Level id drawn by the store: the company's counter "dunning_level" padded with zeros to at
// least four digits ("0001"). Log row id: core::new_id() unless the entry brings one.
// Every failure is thrown as ApiError::storage carrying the database's text; a missing row is
// never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "domain/dunning.hpp"
#include "storage/pool.hpp"

namespace kestrune::storage {

// One reminder sent; an internal record, never exchanged over the interface.
struct DunningLogEntry {
  std::string company_id;
  std::string id;  // blank: a new id is made by insert_dunning_log
  std::string invoice_id;
  std::int64_t level_ordinal = 0;
  std::string channel;  // "email" or "post"
  std::string sent_at;  // RFC 3339
  core::Decimal amount_due;
  core::Decimal costs;
};

// The company's levels by ordinal (as integers, 2 before 10); no fallback to another company.
std::vector<domain::DunningLevel> list_dunning_levels(Tx& tx, const std::string& company_id);

// Draws the counter until the id names no level of the company. The draws count only if `tx`
// commits.
std::string next_dunning_level_id(Tx& tx, const std::string& company_id);

// Saves a level and answers its id. A blank id (white space only) draws a free id and inserts
// a new row; a given id is used untrimmed and its row's other columns are overwritten
// (`created_at` kept), or the row is made.
std::string upsert_dunning_level(Tx& tx, const domain::DunningLevel& level);

// Leaves the level's texts and log rows, which name the ordinal, not the id.
void delete_dunning_level(Tx& tx, const std::string& company_id, const std::string& id);

// By level ordinal, then segment as text ("*" before letters and digits).
std::vector<domain::DunningText> list_dunning_texts(Tx& tx, const std::string& company_id);
std::optional<domain::DunningText> get_dunning_text(Tx& tx, const std::string& company_id, std::int64_t level_ordinal,
                                                    const std::string& segment);
// Inserts or overwrites subject and body of (company, ordinal, segment); renews updated_at.
void upsert_dunning_text(Tx& tx, const domain::DunningText& text);
void delete_dunning_text(Tx& tx, const std::string& company_id, std::int64_t level_ordinal, const std::string& segment);

// The highest level ordinal logged for the invoice; none when nothing above 0 was logged.
std::optional<std::int64_t> last_dunning_level(Tx& tx, const std::string& company_id, const std::string& invoice_id);

// The reminder at the highest logged level ordinal with its `sent_at` as stored; of several
// at that ordinal (a level sent again on request) the latest by `sent_at` text, which orders
// local times of one zone. None when nothing above 0 was logged.
struct LastDunningLog {
  std::int64_t level_ordinal = 0;
  std::string sent_at;
};
std::optional<LastDunningLog> last_dunning_log(Tx& tx, const std::string& company_id, const std::string& invoice_id);

// Records a reminder and answers the row's id: a new one when the entry's id is blank, else
// the entry's id untrimmed (a second row under that id fails). A document of another company
// or none is refused by the table's trigger ("invoice_id bestaat niet binnen deze company").
std::string insert_dunning_log(Tx& tx, const DunningLogEntry& entry);

// Removes one log row: a reminder claimed in the log whose delivery then failed.
void delete_dunning_log(Tx& tx, const std::string& company_id, const std::string& id);

}  // namespace kestrune::storage
