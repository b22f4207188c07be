// Sending a finalized document to its relation's own address: a short covering text in Dutch
// (English for relations in English), the PDF, and the company's terms when asked for.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "deliver/delivery.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Answers the address the message went to, as stored on the relation. NotFound "Invoice";
// "error.payment.not_finalized" for a draft; "error.delivery.no_email" when the relation is
// gone or has no address (both before anything is rendered); the rendering's refusals;
// "error.delivery.failed" for any delivery failure. Nothing is written.
std::string email_document(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                           const std::string& company_id, const std::string& id,
                           const deliver::SmtpTransportOptions& transport = {});

// email_document for each id in order: {"results", "sent", "total"}; a refused id is an
// entry {"error_key", "id", "status": "error"} and the others go on.
nlohmann::json bulk_email(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                          const std::string& company_id, const std::vector<std::string>& ids,
                          const deliver::SmtpTransportOptions& transport = {});

}  // namespace kestrune::service
