/*
 * Turns document changes into signed webhook messages. The receiver, its secret and the external
 * reference are first read in a transaction into a WebhookTarget; building, signing and queueing
 * the message then need no database. dispatch_webhook runs both halves for a caller without a
 * transaction, while webhook_target and post_webhook let a caller with one run them apart. The
 * ping reads the same settings but delivers inside the call and lets failures reach its caller.
 */
#include "service/webhooks.hpp"

#include <optional>

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "domain/enums.hpp"
#include "domain/totals.hpp"
#include "storage/external_refs.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

// The receiver, or none when webhooks are off. A failed read throws: falling back to company
// "default" would hand this company's events to another company's receiver.
std::optional<std::string> receiver_url(storage::Tx& tx, const std::string& company_id) {
  std::string url = storage::get_setting_checked(tx, company_id, "webhook_url", "");
  // Trimming serves this test alone: a setting of two spaces counts as off.
  if (core::trim_white_space(url).empty()) return std::nullopt;
  return url;  // used as stored, blanks around it included
}

// Swallows its read failure, unlike the receiver and secret reads in webhook_target, whose
// failures stop the event.
std::optional<std::string> external_ref_of(storage::Tx& tx, const std::string& company_id,
                                           const std::string& document_id) {
  try {
    return storage::find_external_ref(tx, company_id, "document", document_id);
  } catch (const std::exception&) {
    return std::nullopt;  // an event without its reference beats no event
  }
}

}  // namespace

deliver::WebhookDocument webhook_document(const domain::Invoice& document) {
  // Overwritten only once the gross amount has been computed and formatted, so an exception on the
  // way leaves "0" in place.
  std::string total = "0";
  try {
    total = domain::document_totals(document).gross.to_string();
  } catch (const std::exception&) {
    // Lines that cannot be totalled still make an event.
  }
  return {document.id, std::string(domain::word(document.kind)), document.number,
          std::string(domain::word(document.status)), std::move(total)};
}

std::optional<WebhookTarget> webhook_target(storage::Tx& tx, const core::SecretKey& key, const std::string& company_id,
                                            const std::string& document_id) {
  auto url = receiver_url(tx, company_id);
  // Without a receiver neither the secret nor the reference is looked up.
  if (!url) return std::nullopt;
  std::string secret = storage::get_credential_setting(tx, key, company_id, "webhook_secret");
  return WebhookTarget{std::move(*url), std::move(secret), external_ref_of(tx, company_id, document_id)};
}

void post_webhook(const Env& env, const WebhookTarget& target, std::string_view event,
                  const domain::Invoice& document) noexcept {
  try {
    const auto payload =
        deliver::build_webhook_payload(event, webhook_document(document), target.external_ref, env.clock.now());
    std::string body = deliver::webhook_body_bytes(payload);
    // The signature covers the exact bytes that are queued, so it has to be computed before `body`
    // is moved into the post below.
    std::string signature = deliver::sign_webhook_body(target.secret, body);
    env.work.webhooks().post({target.url, std::move(body), std::move(signature)});
  } catch (const std::exception& e) {
    log_webhook_not_sent(event, document.id, e.what());
  }
}

void log_webhook_not_sent(std::string_view event, const std::string& document_id, std::string_view cause) {
  core::log_target(core::kWebhookLog)->warn("webhook {} for document {} not sent: {}", event, document_id, cause);
}

void dispatch_webhook(const Env& env, const std::string& company_id, std::string_view event,
                      const domain::Invoice& document) noexcept {
  try {
    // Declared outside the block so that it outlives the read transaction. That transaction ends
    // before post_webhook, which may wait for room in the queue and must not hold a connection
    // meanwhile.
    std::optional<WebhookTarget> target;
    {
      auto tx = env.pool.read();
      target = webhook_target(tx, env.key, company_id, document.id);
    }
    // An empty target means webhooks are off: nothing is sent and nothing is logged.
    if (target) post_webhook(env, *target, event, document);
  } catch (const std::exception& e) {
    log_webhook_not_sent(event, document.id, e.what());
  }
}

bool send_webhook_ping(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                       const std::string& company_id, const deliver::WebhookTiming& timing) {
  std::optional<std::string> url;
  std::string secret;
  {
    // The connection goes back before the receiver is waited for.
    auto tx = pool.read();
    url = receiver_url(tx, company_id);
    if (url) secret = storage::get_credential_setting(tx, key, company_id, "webhook_secret");
  }
  if (!url) throw core::ApiError::validation("error.webhook.not_configured");

  const std::string body = deliver::webhook_body_bytes(deliver::build_ping_payload(clock.now()));
  return deliver::deliver_webhook_now(*url, body, deliver::sign_webhook_body(secret, body), timing);
}

}  // namespace kestrune::service
