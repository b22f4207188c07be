// The company's SMTP settings, and one e-mail handed to the delivery library.
#pragma once

#include <string>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "deliver/delivery.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The seven SMTP settings of the company (company-to-default fallback): host, port (a
// strict number, else 587), user name, password (revealed), sender address and name,
// STARTTLS (off only for exactly "false"). A failed read throws ApiError::storage rather
// than falling back to another company's server.
deliver::SmtpSettings read_smtp_settings(const storage::Pool& pool, const core::SecretKey& key,
                                         const std::string& company_id);

// Sends one message through a dispatcher with the company's SMTP backend. Every delivery
// failure is Validation "error.delivery.failed"; the library's own text is dropped, since it
// can name servers and accounts.
void send_email(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                const std::string& company_id, const deliver::DeliveryMessage& message,
                const deliver::SmtpTransportOptions& transport = {});

}  // namespace kestrune::service
