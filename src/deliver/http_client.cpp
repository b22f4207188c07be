/*
 * Sends one HTTP request through libcurl and walks redirects itself, so that each target is
 * compared with the first URL's origin before anything goes there. `fetch` checks the request,
 * then loops: `perform` makes one exchange from a `Hop` on a fresh curl handle, and
 * `rewrite_for_redirect` changes that same `Hop` for the next round. During an exchange curl calls
 * `write_header` and `write_body`, which fill the response and record in a shared `Sink` why they
 * stopped. One deadline spans all rounds, and failures leave as HttpError. The logging helpers at
 * the end reuse the same URL parser.
 */
#include "deliver/http_client.hpp"

#include "core/ascii.hpp"
#include "deliver/curl_handle.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <memory>

namespace kestrune::deliver {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Counts redirects followed, not requests: ten may be followed, so one call makes at most eleven
// requests.
constexpr int kMaxRedirects = 10;

using detail::EasyPtr;
using detail::SlistPtr;
using detail::UrlPtr;

void ensure_curl_ready() {
  const CURLcode result = detail::curl_ready();
  if (result != CURLE_OK) {
    throw HttpError(HttpError::Kind::Failed, std::string("curl could not start: ") + curl_easy_strerror(result));
  }
}

// RFC 9110 token: the form of a method and of a header name.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// curl allocates the text, so it is copied and released with curl_free. A part the URL does not
// have comes back as nullopt, the same as an error.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// Parses an absolute URL; empty when it does not parse. Control characters and spaces at
// either end are dropped first, as web URL parsers do, so a stored " https://x/ " still works;
// inside the URL they make it unparsable.
UrlPtr parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // c_str() below would end at the first NUL, and curl would then parse only the part before it.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  UrlPtr url(curl_url());
  if (!url) return nullptr;
  // With flags 0 curl guesses no scheme, so a bare host name without one does not parse.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

// Two URLs share an origin when all three parts match. `web_origin` stores the scheme in lower
// case, so a plain comparison is enough for it; the host keeps its spelling and is compared
// without case.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin& o) const {
    return scheme == o.scheme && core::ascii_iequals(host, o.host) && port == o.port;
  }
};

// The origin of an http or https URL; empty for any other scheme.
std::optional<Origin> web_origin(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  // The default port is filled in when the URL names none, so an https URL without a port equals
  // the same one written with 443.
  auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  const std::string s = core::ascii_lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return Origin{s, *host, *port};
}

void check_headers(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (!is_token(h.name)) {
      throw HttpError(HttpError::Kind::Refused, "header name is not a token");
    }
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    // The name was checked just above, so it can be quoted in the message; the value is not.
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw HttpError(HttpError::Kind::Refused, "header value of " + h.name + " holds CR, LF or NUL");
    }
  }
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return core::ascii_iequals(h.name, name); });
}

// One request without redirect handling: what the wire gave back.
struct Hop {
  // The state carried from one redirect to the next. `perform` hands curl pointers into the url,
  // method and body, so they must stay unchanged until the exchange ends.
  std::string method;
  UrlPtr url;
  std::vector<HttpHeader> headers;
  std::string body;
  bool send_body = false;
};

// Other 3xx answers, such as 300 and 304, count as final and go back to the caller.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Shared by both callbacks and `perform` for one exchange. A callback can only tell curl to stop,
// which always shows as CURLE_WRITE_ERROR; the two flags tell a body over the cap from a
// deliberate stop after the head.
struct Sink {
  HttpResponse* response;
  std::optional<std::size_t> cap;
  bool read_body = true;
  bool too_large = false;
  bool stopped_at_head = false;
  long head_status = 0;  // of a final answer whose head is complete
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A redirect's body is drained, so that curl still reports where it points.
  if (!sink->read_body && !is_redirect(sink->response->status)) {
    sink->stopped_at_head = true;
    return 0;  // the head is in; curl stops with CURLE_WRITE_ERROR, taken as success below
  }
  // Tested before appending, so the stored body never passes the cap. With a cap of 10 and 8 bytes
  // held, 2 more are accepted, while 3 more stop the transfer with 8 kept.
  if (sink->cap && sink->response->body.size() + n > *sink->cap) {
    sink->too_large = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->response->body.append(data, n);
  return n;
}

size_t write_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  auto* response = sink->response;
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank line closes a head. Interim 1xx heads are skipped, so `head_status` stays 0 until a
  // final answer's head is complete, and `curl_failure` can report it if the body then breaks off.
  if (line.empty()) {
    if (response->status >= 200) sink->head_status = response->status;
    return n;
  }
  // A status line opens a new answer (an interim 1xx answer came first): start over.
  if (line.substr(0, 5) == "HTTP/") {
    response->headers.clear();
    const auto space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404 and
    // "HTTP/2 200" gives 200. `write_body` relies on this value while the transfer still runs.
    response->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  response->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

HttpError curl_failure(CURLcode code, const char* errbuf, const Sink& sink) {
  std::string detail = curl_easy_strerror(code);
  if (errbuf[0] != '\0') detail += std::string(": ") + errbuf;
  // Must come before the switch: a stop by `write_body` arrives as a plain write error and would
  // otherwise be reported as Failed. CURLE_FILESIZE_EXCEEDED is curl's own refusal under the size
  // limit set in `perform`.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return HttpError(HttpError::Kind::TooLarge, "answer body is larger than allowed", sink.head_status);
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: return HttpError(HttpError::Kind::Unreachable, detail, sink.head_status);
    default: return HttpError(HttpError::Kind::Failed, detail, sink.head_status);
  }
}

// curl_easy_setopt is variadic and converts nothing, so callers must pass the exact type an option
// expects: 1L rather than 1, and curl_off_t for the _LARGE options.
template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
    throw HttpError(HttpError::Kind::Failed, "curl refused an option");
  }
}

HttpResponse perform(Hop& hop, const HttpRequest& request, milliseconds remaining, std::string& redirect_url) {
  // Everything curl points into is declared before the handle, so it outlives the handle.
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  Sink sink{&response, request.max_body_bytes, request.read_body};
  SlistPtr list;
  EasyPtr easy(curl_easy_init());
  if (!easy) throw HttpError(HttpError::Kind::Failed, "curl handle could not be made");
  CURL* h = easy.get();

  auto add = [&](const std::string& line) {
    // On failure the append returns null and leaves the old list intact, still owned by `list`. On
    // success it returns the head, the same node as before once the list is not empty, so
    // ownership is released first; a bare reset would free the nodes just extended.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw HttpError(HttpError::Kind::Failed, "out of memory for headers");
    (void)list.release();
    list.reset(next);
  };
  for (const auto& header : hop.headers) {
    // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (hop.send_body && !has_header(hop.headers, "Content-Type")) add("Content-Type:");  // no form default
  if (!has_header(hop.headers, "Expect")) add("Expect:");                               // no 100-continue round trip

  set(h, CURLOPT_ERRORBUFFER, errbuf);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h, CURLOPT_CURLU, hop.url.get());
  set(h, CURLOPT_HTTPHEADER, list.get());
  // curl reads a time-out of 0 as no limit, hence the floor of 1 ms. The connect time-out is also
  // held to what is left of the total.
  const long total_ms = std::max<long>(1, static_cast<long>(remaining.count()));
  set(h, CURLOPT_TIMEOUT_MS, total_ms);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(total_ms, static_cast<long>(request.connect_timeout.count())));
  // Lets curl refuse early when the server announces a larger length. The count in `write_body`
  // covers bodies of unannounced length, and a cap of 0, which curl takes as no limit.
  if (request.max_body_bytes) {
    set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  }
  set(h, CURLOPT_WRITEFUNCTION, write_body);
  set(h, CURLOPT_WRITEDATA, &sink);
  set(h, CURLOPT_HEADERFUNCTION, write_header);
  set(h, CURLOPT_HEADERDATA, &sink);

  // HEAD needs NOBODY, because a custom method changes only the word sent and curl would still
  // wait for a body. A GET with a body takes the last branch.
  if (hop.method == "GET" && !hop.send_body) {
    set(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else {
    set(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    // curl does not copy POSTFIELDS, so it reads `hop.body` in place. The explicit size lets the
    // body hold NUL bytes, and size 0 still sends an empty body.
    if (hop.send_body) {
      set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      set(h, CURLOPT_POSTFIELDS, hop.body.data());
    }
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.stopped_at_head)) {
    throw curl_failure(code, errbuf, sink);
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* location = nullptr;
  redirect_url.clear();
  // curl resolves a relative Location against the request URL, so this is absolute even though
  // curl follows nothing. The string belongs to the handle and is copied before the handle goes.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    redirect_url = location;
  }
  return response;
}

// What a followed redirect asks next: 303 turns any request but HEAD into a bodiless GET, and
// 301/302 do so for POST as every common client does; 307 and 308 repeat the request as it was.
void rewrite_for_redirect(Hop& hop, long status) {
  // A POST answered with 302 becomes a GET, while a PUT answered with 302 stays a PUT with its
  // body; 303 turns both into a GET.
  const bool to_get =
      (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (!to_get) return;
  hop.method = "GET";
  hop.body.clear();
  hop.send_body = false;
  // These two describe the body just dropped. Other headers, credentials included, stay, which is
  // acceptable only because `fetch` never leaves the origin.
  std::erase_if(hop.headers, [](const HttpHeader& h) {
    return core::ascii_iequals(h.name, "Content-Type") || core::ascii_iequals(h.name, "Content-Length");
  });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (core::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpResponse fetch(const HttpRequest& request) {
  if (!is_token(request.method)) throw HttpError(HttpError::Kind::Refused, "method is not a token");
  check_headers(request.headers);
  UrlPtr url = parse_url(request.url);
  if (!url) throw HttpError(HttpError::Kind::Refused, "URL does not parse");
  const std::optional<Origin> origin = web_origin(url.get());
  if (!origin) throw HttpError(HttpError::Kind::Refused, "only http and https URLs are allowed");
  ensure_curl_ready();

  // Fixed once on a steady clock, so redirects share the budget: with 30 s in total and 12 s spent
  // on the first exchange, the second gets at most 18 s.
  const auto deadline = Clock::now() + request.total_timeout;
  const bool body_method = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  // The URL moves into the hop here; `origin` holds its own copies and stays valid for the
  // comparisons below.
  Hop hop{request.method, std::move(url), request.headers, request.body, body_method || !request.body.empty()};

  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) throw HttpError(HttpError::Kind::Unreachable, "total time-out ran out");
    std::string redirect_url;
    HttpResponse response = perform(hop, request, remaining, redirect_url);
    if (!is_redirect(response.status) || redirect_url.empty()) return response;

    UrlPtr next = parse_url(redirect_url);
    if (!next) return response;
    const std::optional<Origin> next_origin = web_origin(next.get());
    // An unusable or foreign target returns the 3xx answer itself. This precedes the redirect
    // count, so only a redirect that would have been followed can fail as one too many.
    if (!next_origin || !(*next_origin == *origin)) return response;
    if (redirects == kMaxRedirects) throw HttpError(HttpError::Kind::Failed, "too many redirects");
    hop.url = std::move(next);
    rewrite_for_redirect(hop, response.status);
  }
}

// Built up from chosen parts rather than by cutting the text, so user-info, query and fragment
// cannot slip through: a path and query of "/a?t=1" is logged as "/a".
std::string redact_url_for_log(std::string_view text) {
  UrlPtr url = parse_url(text);
  if (!url) return "(invalid URL)";
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return "(invalid URL)";
  std::string out = *scheme + "://" + *host;
  if (auto port = url_part(url.get(), CURLUPART_PORT)) out += ":" + *port;
  out += url_part(url.get(), CURLUPART_PATH).value_or("/");
  return out;
}

// Only the URL is reduced; `operation` and `cause` enter the line as passed.
void log_failed_call(std::string_view operation, std::string_view url, std::string_view cause) {
  core::log_target(core::kOutboundLog)->warn("{} bij {} mislukt: {}", operation, redact_url_for_log(url), cause);
}

}  // namespace kestrune::deliver
