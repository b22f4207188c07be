// Outgoing webhooks: the event body, its signature and its delivery.
//
// Body bytes: the payload object as compact JSON in UTF-8, members in ascending byte order of
// their names, strings escaped only where JSON requires it (control characters as \b \f \n
// \r \t or \u00xx in lower-case hex). Signature: HMAC-SHA256 over exactly those bytes with
// the company's webhook secret as key, as 64 lower-case hex digits. Each attempt is a POST of
// the same bytes with
//   Content-Type: application/json
//   X-Kestrune-Signature: sha256=<signature>
//   X-Kestrune-Attempt: 1, 2 or 3
// and succeeds on any 2xx status; the answer body is never looked at.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::deliver {

// What an event says about a document, as the caller reads it from the stored record.
struct WebhookDocument {
  std::string id;
  std::string kind;  // "invoice", "quote", "order" or "credit_note"
  std::optional<std::string> number;
  std::string status;  // the status word
  std::string total;   // gross total as decimal text; "0" when it cannot be computed
};

// The eight-member event object: event, external_ref, id, kind, number, occurred_at,
// status, total. Absent number and reference are JSON null.
nlohmann::json build_webhook_payload(std::string_view event, const WebhookDocument& document,
                                     const std::optional<std::string>& external_ref,
                                     std::chrono::system_clock::time_point occurred_at);
// The test event: {"event":"ping","occurred_at":...}.
nlohmann::json build_ping_payload(std::chrono::system_clock::time_point occurred_at);

// The bytes that are signed and sent. Invalid UTF-8 in a string becomes U+FFFD rather than
// failing, so an event is never lost to one odd byte.
std::string webhook_body_bytes(const nlohmann::json& payload);

// HMAC-SHA256 of `body` under `key` (any length, the empty key included), as lower-case hex.
std::string sign_webhook_body(std::string_view key, std::string_view body);

// The time limit of one attempt and the step of the waits between attempts: after failed
// attempt n the delivery waits n steps (the third attempt too, before giving up).
struct WebhookTiming {
  std::chrono::milliseconds attempt_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds retry_step{400};
};

// Runs up to three attempts in the calling thread; true when one got a 2xx status.
// Logs nothing.
bool deliver_webhook_now(const std::string& url, const std::string& body, const std::string& signature,
                         const WebhookTiming& timing = {});

// deliver_webhook_now with the waits between attempts left to `pause`, which answers false
// to give up instead of trying again.
bool deliver_webhook_attempts(const std::string& url, const std::string& body, const std::string& signature,
                              const WebhookTiming& timing, const std::function<bool(std::chrono::milliseconds)>& pause);

}  // namespace kestrune::deliver
