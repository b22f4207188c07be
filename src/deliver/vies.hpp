// Client of the EU VIES VAT-number service (REST form): one GET of
// <base>/ms/<country>/vat/<number> per check. The service answers a JSON object whose verdict
// is `isValid` (older doubles and mirrors say `valid`), with `userError` naming service
// trouble, and with the `name` and `address` it holds ("---" when it holds none).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::deliver {

// The public service; used when the `vies_api_base` setting is empty or blank.
inline constexpr std::string_view kViesDefaultBase = "https://ec.europa.eu/taxation_customs/vies/rest-api";

struct VatNumber {
  std::string country;  // two upper-case ASCII letters
  std::string number;   // the national part, upper-cased, never empty
};

// Splits a stored VAT number into country and national part: white space and full stops are
// dropped, the first two characters must be ASCII letters and something must follow.
// Empty when the text holds no usable number.
std::optional<VatNumber> normalize_vat_number(std::string_view text);

// The base URL to use for a `vies_api_base` setting value: the default when the value is
// empty or only white space, else the value as stored with every trailing "/" removed.
std::string vies_base_url(std::string_view setting_value);

// The verdict as the check answers it.
struct VatCheckResult {
  std::optional<std::string> address;  // trimmed; empty when VIES gives none
  std::string country;
  std::optional<std::string> name;  // trimmed; empty when VIES gives none
  std::string number;
  bool valid = false;
};

// Asks VIES about `vat` under `base` (already passed through vies_base_url). Country and
// number are percent-encoded as single path segments. Throws ApiError validation
// "error.vat_check.failed" when the service cannot be reached within `total_timeout`, answers
// outside 2xx, sends something that is not one JSON text, or reports trouble in `userError`.
VatCheckResult check_vat_number(std::string_view base, const VatNumber& vat,
                                std::chrono::milliseconds total_timeout = std::chrono::seconds(20));

}  // namespace kestrune::deliver
