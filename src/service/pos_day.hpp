// The end of a till's business day: its status, and the day close that puts the day's open
// transactions of one register on one paid invoice to the register's own relation
// ("Kassa " + register, segment "consument"), known by "pos-close-" + register + "-" + day.
//
// A close runs in one write transaction holding the write lock from its lookup on: the
// register's relation and its claim, the invoice, its claim, its number, the marking of
// exactly the transactions on its lines and the payment commit together or not at all.
// Till transactions pushed meanwhile wait for the lock and are then refused as late for a closed
// day; a day is closed once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/queries.hpp"
#include "domain/invoice.hpp"
#include "domain/records/intake.hpp"
#include "service/env.hpp"
#include "service/sale_settlement.hpp"
#include "storage/pool.hpp"
#include "storage/pos_store.hpp"

namespace kestrune::service::integration {

struct PosDayStatus {
  std::string register_name;  // trimmed
  std::string business_day;
  std::optional<SaleSummary> closed;  // the close's invoice, once the day is closed
  std::size_t open_count = 0;         // open day only
  core::Decimal open_total;           // open day only: gross, prices including VAT
};

// The transactions as invoice lines in list order, numbered from 1; the VAT word chooses the
// treatment when it is exactly "reduced", "zero", "exempt" or "reverse", else standard.
std::vector<domain::InvoiceLine> pos_invoice_lines(const std::vector<storage::PosTransaction>& transactions);

// Whether the register's day has been closed, read in `tx`. Throws ApiError::storage.
bool pos_day_closed(storage::Tx& tx, const std::string& company_id, const std::string& register_name,
                    const std::string& business_day);

// The status of the register's day (blank day: today). An open day's total is 0 when an
// amount does not read. Throws "error.pos.register_required", the summary's NotFound
// "Invoice" for a closed day whose invoice is gone, ApiError::storage.
PosDayStatus pos_day_status(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                            const core::PosDayQuery& query);

// Closes the register's day (blank day: today) and answers its invoice's summary; a closed
// day answers the same summary and writes nothing. The invoice is dated the day (today when
// the day is no "%Y-%m-%d" date), in EUR. Refuses "error.pos.register_required",
// "error.pos.nothing_to_close", the document's validation keys; ApiError::storage.
SaleSummary close_pos_day(const Env& env, const std::string& company_id, const domain::PosCloseBody& body);

}  // namespace kestrune::service::integration
