// The one outbound HTTP client of the server. Every call to a peer (VIES, webhook receivers,
// document engine, access point, payment providers, shops, ledger) goes through `fetch`.
//
// Rules every call gets, whatever the caller asks:
// - only http and https URLs; the request is refused before any I/O otherwise;
// - header names must be tokens and header values carry no CR, LF or NUL;
// - a redirect is followed only to the same scheme, host and port; a redirect elsewhere is
//   not followed and its 3xx answer is returned as it came, so callers that want 2xx see a
//   failure and nothing is sent to a host the caller did not name;
// - a connect time-out and a total time-out cover the whole call, redirects included;
// - the usual proxy environment variables apply (http_proxy, https_proxy, no_proxy, ...).
// The client keeps no state between calls: each call opens its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::deliver {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<HttpHeader> headers{};
  std::string body{};  // sent when not empty, or always for POST, PUT and PATCH
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  // Largest answer body accepted; a longer one ends the call with HttpError::TooLarge.
  std::optional<std::size_t> max_body_bytes{};
  // False: the exchange ends at the head of the final answer and its body is not downloaded
  // (the answer comes back with an empty body), for callers that judge the status alone.
  bool read_body = true;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in arrival order
  std::string body;

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    Refused,      // the request breaks a rule above; nothing was sent
    Unreachable,  // no connection (name, refused, proxy) or a time-out ran out
    TooLarge,     // the answer body passed max_body_bytes
    Failed,       // anything else: TLS, protocol, too many redirects
  };

  HttpError(Kind kind, std::string detail, long answered_status = 0)
      : std::runtime_error(std::move(detail)), kind_(kind), answered_status_(answered_status) {}
  Kind kind() const noexcept { return kind_; }
  // The status of the final answer when its whole head had come in before the call failed
  // (its body broke off, stalled or was too large); 0 when no answer came.
  long answered_status() const noexcept { return answered_status_; }

 private:
  Kind kind_;
  long answered_status_;
};

// Runs one exchange. Returns the final answer whatever its status; throws HttpError when no
// answer could be had. Safe to call from many threads at once.
HttpResponse fetch(const HttpRequest& request);

// The form of a URL fit for a log line: scheme, host, port (when written) and path, without
// user-info, query or fragment, which often carry tokens. "(invalid URL)" when it does not parse.
std::string redact_url_for_log(std::string_view url);

// The one warning line of an outbound call that failed, on the log target core::kOutboundLog:
// "<operation> bij <url in its log form> mislukt: <cause>". The cause is a transport error's
// text or a status, never a body.
void log_failed_call(std::string_view operation, std::string_view url, std::string_view cause);

}  // namespace kestrune::deliver
