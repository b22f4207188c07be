// Reminder letters and their sending. A reminder is claimed before it is delivered: the level
// is chosen and its log row written in one write transaction, then the e-mail goes out after
// the commit (the write lock is never held across SMTP), and a failed delivery takes the row
// back. Two senders racing on one invoice therefore send one automatic level once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "deliver/delivery.hpp"
#include "domain/dunning_decision.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The letter as a PDF: built-in (`write_letter_pdf`) or, when `pdf_renderer` is exactly
// "vrel", through the engine with the letter data and the company's "dunning_template" or the
// standard one. The engine's keys ("error.vrel.unreachable", "error.vrel.failed") and
// ApiError::storage pass on; no road stands in for the other.
std::string render_dunning_pdf(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                               const std::string& company_id, const domain::DunningContext& context);

// The download: the decision (its refusals) and the letter, with the invoice number.
struct DunningLetter {
  std::string number;
  std::string pdf;
};
DunningLetter dunning_letter_download(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                                      const std::string& company_id, const std::string& invoice_id,
                                      std::optional<std::int64_t> level);

struct SentReminder {
  std::string channel;  // "post" or "email"
  std::int64_t level = 0;
};

// One reminder: "post" (exactly) records it without sending, any other channel word e-mails
// the letter to the relation. The decision's refusals, "error.delivery.no_email" (nothing
// claimed), the letter's refusals and "error.delivery.failed" (the claim taken back).
SentReminder send_reminder(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                           const std::string& company_id, const std::string& invoice_id,
                           const std::optional<std::string>& channel, std::optional<std::int64_t> level,
                           const deliver::SmtpTransportOptions& transport = {});

// The reminders the automatic choice finds due for the company's invoices, each e-mailed and
// recorded once; invoices that are not due, have no address or whose delivery fails are
// passed over (a failed delivery is tried again next run). Answers how many were sent; the
// failed ones are logged at warn once for the run. Throws ApiError::storage when the invoices
// cannot be listed or a claim cannot be written.
std::uint64_t run_scheduled_dunning(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                                    const std::string& company_id, const deliver::SmtpTransportOptions& transport = {});

}  // namespace kestrune::service
