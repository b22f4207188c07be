/*
 * Reads a company's SMTP settings from the database and sends one message with them. send_email
 * reads the settings afresh for each message, so a changed setting counts from the next message
 * on, and builds a dispatcher that lives for that one call.
 */
#include "service/delivery.hpp"

#include "core/api_error.hpp"
#include "deliver/http_client.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

deliver::SmtpSettings read_smtp_settings(const storage::Pool& pool, const core::SecretKey& key,
                                         const std::string& company_id) {
  auto tx = pool.read();
  // All plain settings go through this one reader and the same read transaction, so they belong to
  // one state of the database.
  const auto read = [&](const char* name, const char* fallback) {
    return storage::get_setting_checked(tx, company_id, name, fallback);
  };
  deliver::SmtpSettings settings;
  settings.host = read("smtp_host", "");
  settings.port = deliver::parse_smtp_port(read("smtp_port", "587"));
  settings.username = read("smtp_username", "");
  settings.password = storage::get_credential_setting(tx, key, company_id, "smtp_password");
  settings.from_email = read("smtp_from_email", "");
  settings.from_name = read("smtp_from_name", "");
  // Only the exact text "false" turns STARTTLS off; "False" or "0" leaves it on.
  settings.starttls = read("smtp_starttls", "true") != "false";
  return settings;
}

void send_email(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                const std::string& company_id, const deliver::DeliveryMessage& message,
                const deliver::SmtpTransportOptions& transport) {
  const deliver::SmtpSettings settings = read_smtp_settings(pool, key, company_id);
  const std::string server = "smtp://" + settings.host + ":" + std::to_string(settings.port);
  const auto dispatcher =
      deliver::DeliveryDispatcher().add_backend(std::make_unique<deliver::SmtpBackend>(settings, clock, transport));
  // Only delivery failures are translated here; a failed settings read has already left as its own
  // error.
  try {
    dispatcher.deliver(message);
  } catch (const deliver::DeliveryError& e) {
    // The SMTP client's own words name the step that failed; they carry no password.
    deliver::log_failed_call("e-mail", server, e.what());
    throw core::ApiError::validation("error.delivery.failed");
  }
}

}  // namespace kestrune::service
