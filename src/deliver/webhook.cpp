/*
 * Turns an event into JSON, the JSON into bytes, the bytes into a signature, and posts them with
 * retries. The body must be serialised once and that same string given to both signing and
 * delivery, because the signature covers exact bytes. Delivery takes the signature ready-made and
 * does not check it against the body. How to wait between attempts is left to a callback, so a
 * caller can cut the retries short.
 */
#include "deliver/webhook.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <thread>

#include "core/json_or_null.hpp"
#include "core/random.hpp"
#include "core/time.hpp"
#include "deliver/http_client.hpp"

namespace kestrune::deliver {

nlohmann::json build_webhook_payload(std::string_view event, const WebhookDocument& document,
                                     const std::optional<std::string>& external_ref,
                                     std::chrono::system_clock::time_point occurred_at) {
  nlohmann::json payload = nlohmann::json::object();
  payload["event"] = event;
  payload["external_ref"] = core::json_or_null(external_ref);
  payload["id"] = document.id;
  payload["kind"] = document.kind;
  payload["number"] = core::json_or_null(document.number);
  payload["occurred_at"] = core::format_rfc3339(occurred_at);
  payload["status"] = document.status;
  payload["total"] = document.total;
  return payload;
}

nlohmann::json build_ping_payload(std::chrono::system_clock::time_point occurred_at) {
  // Each inner pair starts with a string, so nlohmann reads the outer list as an object, not as an
  // array of arrays.
  return {{"event", "ping"}, {"occurred_at", core::format_rfc3339(occurred_at)}};
}

std::string webhook_body_bytes(const nlohmann::json& payload) {
  // nlohmann keeps object members in a std::map, whose std::string order is byte order.
  return payload.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

std::string sign_webhook_body(std::string_view key, std::string_view body) {
  // A function-local static runs sodium_init once, at the first signature, even when several
  // threads sign at the same time.
  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  // Keys longer than the 64-byte block are hashed first by libsodium, as HMAC prescribes.
  crypto_auth_hmacsha256_state state;
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  // The init, update and final calls accept a key of any length, whereas libsodium's one-shot
  // function expects exactly 32 bytes.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return core::hex_lower(mac);
}

// Blocks the caller throughout: with the default timing, three attempts of up to 5 s plus waits of
// 0.4, 0.8 and 1.2 s, about 17.4 s at worst.
bool deliver_webhook_now(const std::string& url, const std::string& body, const std::string& signature,
                         const WebhookTiming& timing) {
  return deliver_webhook_attempts(url, body, signature, timing, [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    return true;
  });
}

bool deliver_webhook_attempts(const std::string& url, const std::string& body, const std::string& signature,
                              const WebhookTiming& timing,
                              const std::function<bool(std::chrono::milliseconds)>& pause) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.connect_timeout = timing.attempt_timeout;
  request.total_timeout = timing.attempt_timeout;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Assigned anew each round, so the attempt number replaces the previous one instead of adding
    // a second header.
    request.headers = {{"Content-Type", "application/json"},
                       {"X-Kestrune-Signature", "sha256=" + signature},
                       {"X-Kestrune-Attempt", std::to_string(attempt)}};
    try {
      const long status = fetch(request).status;
      if (status >= 200 && status <= 299) return true;
    } catch (const HttpError&) {
      // A failed attempt like any other status: wait and try again.
    }
    // A false result looks the same to the caller whether `pause` gave up or the attempts ran out.
    // A caller that needs the difference must record it inside `pause`.
    if (!pause(timing.retry_step * attempt)) return false;
  }
  return false;
}

}  // namespace kestrune::deliver
