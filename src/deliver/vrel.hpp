// The client of the vrel document engine: a template and a data object posted to
// "<base>/render" (a PDF/UA file back) or "<base>/fill" (the filled vrel document back).
// Every failure is a Validation key alone, "error.vrel.unreachable" or "error.vrel.failed";
// what went wrong is logged at warn under "kestrune_api::vrel", never answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrune::deliver {

struct VrelOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::size_t max_answer_bytes = 20 * 1024 * 1024;
};

// POSTs `body` as compact JSON with members sorted to the base URL (trailing "/" removed)
// followed by "/" and `operation`, with `X-API-Token` when the trimmed token is not empty.
// Returns the answer body of a 2xx status as it came. No answer (also a URL or token that
// cannot be sent, or a time-out): "error.vrel.unreachable"; another status or an answer
// over the size limit: "error.vrel.failed".
std::string call_vrel_engine(const std::string& base_url, const std::string& token, const std::string& operation,
                             const nlohmann::json& body, const VrelOptions& options = {});

// {"data", "template", "to": "pdf-ua"} to "render". The answer must be a PDF (non-empty and
// beginning "%PDF-"), else "error.vrel.failed".
std::string render_vrel_pdf(const std::string& base_url, const std::string& token, const nlohmann::json& tmpl,
                            const nlohmann::json& data, const VrelOptions& options = {});

// {"data", "template"} to "fill"; the answer is passed on as it came.
std::string fill_vrel_document(const std::string& base_url, const std::string& token, const nlohmann::json& tmpl,
                               const nlohmann::json& data, const VrelOptions& options = {});

// "500 Internal Server Error" (core/http_status.hpp), or the number and "<unknown status code>".
std::string status_line_text(long status);

}  // namespace kestrune::deliver
