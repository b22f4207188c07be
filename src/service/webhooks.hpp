// Document events for the company's webhook receiver ("invoice.finalized", "invoice.paid")
// and the administrator's test ping. The receiver is the setting `webhook_url` (blank: webhooks
// are off) and the signing key the credential setting `webhook_secret`, both read at each
// event with the company-to-default fallback. Building and signing the body happen in the
// caller's thread; the delivery is queued for the background work's webhook workers, so a
// caller waits for a receiver only while 64 MiB of events already wait, and no webhook failure
// reaches one. Events raised inside a write transaction wait in service/document_events.hpp
// until it commits and its connection is given back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "deliver/webhook.hpp"
#include "domain/invoice.hpp"
#include "service/env.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// What an event says of a document: kind and status words, number, and the gross total
// ("0" when the lines cannot be totalled).
deliver::WebhookDocument webhook_document(const domain::Invoice& document);

// Queues `event` about `document` (as stored after the change) for the company's receiver,
// when one is set, stamped with the application clock's time. Never throws: a settings read that fails (which must not
// fall back to another company's receiver) is logged and nothing is sent; a failed lookup of the document's external
// reference leaves it null.
void dispatch_webhook(const Env& env, const std::string& company_id, std::string_view event,
                      const domain::Invoice& document) noexcept;

// What an event about one document needs read from the database: the company's receiver, its
// secret and the document's external reference.
struct WebhookTarget {
  std::string url;
  std::string secret;
  std::optional<std::string> external_ref;
};

// The target of an event about `document_id`, read in `tx`; none when the company has no
// receiver. Throws as dispatch_webhook's reads fail.
std::optional<WebhookTarget> webhook_target(storage::Tx& tx, const core::SecretKey& key, const std::string& company_id,
                                            const std::string& document_id);

// Queues `event` about `document` for `target`, stamped with the application clock's time.
// Never throws: a failure is logged and nothing is sent.
void post_webhook(const Env& env, const WebhookTarget& target, std::string_view event,
                  const domain::Invoice& document) noexcept;

// The warning for `event` about `document_id` that could not be sent, and why.
void log_webhook_not_sent(std::string_view event, const std::string& document_id, std::string_view cause);

// Sends one signed "ping" to the company's receiver inside the call, with the delivery's
// attempts and waits; true when an attempt got a 2xx answer. Throws ApiError::validation
// "error.webhook.not_configured" when `webhook_url` is blank, ApiError::storage when a setting
// cannot be read.
bool send_webhook_ping(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                       const std::string& company_id, const deliver::WebhookTiming& timing = {});

}  // namespace kestrune::service
