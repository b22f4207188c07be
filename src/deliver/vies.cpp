#include "deliver/vies.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "core/api_error.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "deliver/http_client.hpp"

namespace kestrune::deliver {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// Calls `visit(code point, byte offset, byte length)` for each character of UTF-8 text;
// malformed bytes come through as U+FFFD one byte at a time.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    visit(c < 0 ? 0xFFFD : c, start, i - start);
  }
}

// Everything but ASCII letters, digits, "-", "_" and "~" is escaped, "." and "/" included,
// so a number can neither add path segments nor walk up with dot segments.
std::string encode_segment(std::string_view text) { return core::percent_encode(text, "-_~"); }

// A string member, trimmed; empty when absent, not a string, blank or VIES's "---".
std::optional<std::string> held_text(const nlohmann::json& answer, const char* member) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(member);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  std::string text(core::trim_white_space(it->get_ref<const std::string&>()));
  if (text.empty() || text == "---") return std::nullopt;
  return text;
}

bool verdict(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto it = answer.contains("isValid") ? answer.find("isValid") : answer.find("valid");
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// VIES reports its own trouble (a member state offline, too many requests, bad input) in
// `userError`; "VALID" and "INVALID" are the two ordinary verdict words.
bool service_trouble(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto it = answer.find("userError");
  if (it == answer.end() || !it->is_string()) return false;
  const auto& word = it->get_ref<const std::string&>();
  return word != "VALID" && word != "INVALID";
}

core::ApiError check_failed() { return core::ApiError::validation("error.vat_check.failed"); }

}  // namespace

std::optional<VatNumber> normalize_vat_number(std::string_view text) {
  std::string kept;
  for_each_code_point(text, [&](UChar32 c, int32_t at, int32_t len) {
    if (c == '.' || is_white_space(c)) return;
    kept.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(len)));
  });
  if (kept.size() < 3 || !ascii_letter(kept[0]) || !ascii_letter(kept[1])) return std::nullopt;

  VatNumber vat;
  for (char c : kept.substr(0, 2)) vat.country += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  // Full mapping in the root locale: "ß" becomes "SS", and no language's special rules apply.
  icu::UnicodeString national = icu::UnicodeString::fromUTF8(kept.substr(2));
  national.toUpper(icu::Locale::getRoot());
  national.toUTF8String(vat.number);
  return vat;
}

std::string vies_base_url(std::string_view setting_value) {
  if (core::trim_white_space(setting_value).empty()) return std::string(kViesDefaultBase);
  return std::string(core::strip_trailing_slashes(setting_value));
}

VatCheckResult check_vat_number(std::string_view base, const VatNumber& vat, std::chrono::milliseconds total_timeout) {
  HttpRequest request;
  request.url = std::string(base) + "/ms/" + encode_segment(vat.country) + "/vat/" + encode_segment(vat.number);
  request.total_timeout = total_timeout;

  HttpResponse response;
  try {
    response = fetch(request);
  } catch (const HttpError& e) {
    log_failed_call("btw-controle", request.url, e.what());
    throw check_failed();
  }
  if (response.status < 200 || response.status > 299) {
    log_failed_call("btw-controle", request.url, "status " + std::to_string(response.status));
    throw check_failed();
  }

  const auto answer = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded() || service_trouble(answer)) {
    log_failed_call("btw-controle", request.url, answer.is_discarded() ? "no JSON answer" : "service trouble");
    throw check_failed();
  }

  VatCheckResult result;
  result.valid = verdict(answer);
  result.name = held_text(answer, "name");
  result.address = held_text(answer, "address");
  result.country = vat.country;
  result.number = vat.number;
  return result;
}

}  // namespace kestrune::deliver
