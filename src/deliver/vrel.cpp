/*
 * Posts JSON to a document engine over HTTP and sorts each outcome into an answer body or one of
 * two validation keys. Both the render and the fill call go through one shared function, which
 * builds the request, fetches, logs trouble and throws. The render call then also checks that the
 * answer looks like a PDF. No state is kept between calls.
 */
#include "deliver/vrel.hpp"

#include "core/api_error.hpp"
#include "core/http_status.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "deliver/http_client.hpp"

namespace kestrune::deliver {

namespace {

constexpr std::size_t kLoggedBodyBytes = 512;

std::shared_ptr<spdlog::logger> vrel_log() { return core::log_target(core::kVrelLog); }

}  // namespace

std::string status_line_text(long status) {
  const std::string_view phrase = core::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

std::string call_vrel_engine(const std::string& base_url, const std::string& token, const std::string& operation,
                             const nlohmann::json& body, const VrelOptions& options) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(core::strip_trailing_slashes(base_url)) + "/" + operation;
  request.headers = {{"Content-Type", "application/json"}};
  // The trimmed text is a view into `token`, so the header below takes its own copy. A token of
  // only white space sends no header at all, rather than an empty one.
  const std::string_view trimmed = core::trim_white_space(token);
  if (!trimmed.empty()) request.headers.push_back({"X-API-Token", std::string(trimmed)});
  request.body = core::json_text(body);
  request.connect_timeout = options.connect_timeout;
  request.total_timeout = options.total_timeout;
  request.max_body_bytes = options.max_answer_bytes;

  HttpResponse response;
  try {
    response = fetch(request);
  } catch (const HttpError& e) {
    // Tested before the status, so that an oversized answer is logged with its limit even if the
    // error also carries a 2xx status.
    if (e.kind() == HttpError::Kind::TooLarge) {
      vrel_log()->warn("vrel-serve {} gaf een antwoord groter dan {} bytes", operation, options.max_answer_bytes);
      throw core::ApiError::validation("error.vrel.failed");
    }
    // The engine answered and then its body broke off or stalled: it failed, it was reached.
    if (e.answered_status() >= 200 && e.answered_status() <= 299) {
      vrel_log()->warn("vrel-serve {} ({}) brak het antwoord af: {}", operation, redact_url_for_log(request.url),
                       e.what());
      throw core::ApiError::validation("error.vrel.failed");
    }
    vrel_log()->warn("vrel-serve onbereikbaar ({}): {}", redact_url_for_log(request.url), e.what());
    throw core::ApiError::validation("error.vrel.unreachable");
  }
  if (response.status < 200 || response.status > 299) {
    // The cut counts bytes and can split a multi-byte character, so the lossy conversion has to
    // come after it for the log line to be valid UTF-8.
    std::string text = core::utf8_lossy(std::string_view(response.body).substr(0, kLoggedBodyBytes));
    vrel_log()->warn("vrel-serve {} gaf {}: {}", operation, status_line_text(response.status), text);
    throw core::ApiError::validation("error.vrel.failed");
  }
  // `response.body` is a member, not a local variable by itself, so a plain return would copy it,
  // up to 20 MiB under the default limit.
  return std::move(response.body);
}

std::string render_vrel_pdf(const std::string& base_url, const std::string& token, const nlohmann::json& tmpl,
                            const nlohmann::json& data, const VrelOptions& options) {
  std::string pdf =
      call_vrel_engine(base_url, token, "render", {{"data", data}, {"template", tmpl}, {"to", "pdf-ua"}}, options);
  // Only a PDF may leave as one: an engine that answers 2xx with something else has failed.
  if (!pdf.starts_with("%PDF-")) {
    // Only the size is logged, not the content. A size of 0 means an empty 2xx body, which fails
    // the prefix test too.
    vrel_log()->warn("vrel-serve render gaf geen PDF ({} bytes)", pdf.size());
    throw core::ApiError::validation("error.vrel.failed");
  }
  return pdf;
}

std::string fill_vrel_document(const std::string& base_url, const std::string& token, const nlohmann::json& tmpl,
                               const nlohmann::json& data, const VrelOptions& options) {
  return call_vrel_engine(base_url, token, "fill", {{"data", data}, {"template", tmpl}}, options);
}

}  // namespace kestrune::deliver
