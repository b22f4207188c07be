// The vocabulary of `settings`: the rows seeded into company "default", the defaults of the
// keys that are read but not seeded, the keys a client may write through the branding
// settings, and the credential keys that are stored sealed ("enc:" + hexadecimal text).
#pragma once

#include <span>
#include <string_view>

namespace kestrune::storage {

struct SeededSetting {
  std::string_view key;
  std::string_view value;
  std::string_view description;
};

// The 33 rows of company "default", in seeding order.
std::span<const SeededSetting> seeded_settings();

// The 40 keys the branding settings route reads and writes, in its order.
std::span<const std::string_view> branding_setting_keys();

// Credentials: sealed when written, revealed when read. A blank `vrel_api_token` or
// `ledger_api_token` is stored as the empty text, so it reads as not set.
std::span<const std::string_view> credential_setting_keys();
bool is_credential_setting(std::string_view key);

// Defaults that readers of keys without a seeded row pass.
inline constexpr std::string_view kDefaultVrelUrl = "http://127.0.0.1:8787";
inline constexpr std::string_view kDefaultMollieApiBase = "https://api.mollie.com";
inline constexpr std::string_view kDefaultStripeApiBase = "https://api.stripe.com";
inline constexpr std::string_view kDefaultViesApiBase = "https://ec.europa.eu/taxation_customs/vies/rest-api";

}  // namespace kestrune::storage
