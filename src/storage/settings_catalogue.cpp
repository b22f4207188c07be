/*
 * Holds the fixed tables of setting keys as compile-time arrays and hands them out as read-only
 * views, without touching the database. The seeding step walks the first table and inserts the
 * rows that are absent, so its values are starting values, not enforced ones. The tables overlap
 * without being equal: a key can be editable yet unseeded, or seeded yet not editable, so a new
 * key must be placed in each table it belongs to.
 */
#include "storage/settings_catalogue.hpp"

#include <algorithm>
#include <array>

namespace kestrune::storage {

namespace {

// The size must match the list: one entry too many does not compile, while a larger size leaves
// trailing entries with empty keys, which seed_settings would insert as a row. Editing a value
// reaches only databases that lack the row: a stored `payment_term_days` of "14" stays "14".
// Credential keys listed here start as the empty text, the same form sealed_setting_value gives a
// blank credential.
constexpr std::array<SeededSetting, 34> kSeeded = {{
    {"default_currency", "EUR", "Default currency for new documents (ISO 4217)"},
    {"payment_term_days", "30", "Default payment term in days"},
    {"invoice_number_prefix", "", "Optional prefix for invoice numbers"},
    {"legal_form", "eenmanszaak", "Legal form of the company"},
    {"vat_prices_include", "false", "Whether catalog prices are entered including VAT by default"},
    {"company_address", "", "Supplier street address (shown on documents)"},
    {"company_postcode_city", "", "Supplier postcode + city (shown on documents)"},
    {"company_vat", "", "Supplier VAT number (shown on documents)"},
    {"company_kvk", "", "Supplier chamber of commerce (KvK) number (shown on documents)"},
    {"company_iban", "", "Supplier IBAN (shown on documents)"},
    {"company_email", "", "Supplier e-mail (shown on documents)"},
    {"pdf_layout", "modern", "Invoice PDF layout: modern | klassiek | compact"},
    {"pdf_accent_color", "#2563EB", "Accent color (hex) for the built-in PDF"},
    {"pdf_footer", "", "Footer text shown at the bottom of the PDF"},
    {"pdf_renderer", "builtin", "PDF engine: builtin | vrel"},
    {"vrel_url", kDefaultVrelUrl, "vrel-serve base URL (external VREL document engine)"},
    {"vrel_api_token", "", "Optional X-API-Token for vrel-serve"},
    {"ledger_enabled", "false", "Whether the Tavrosen bookkeeping coupling is on"},
    {"ledger_url", "", "Tavrosen base URL (nolt-connect coupling)"},
    {"ledger_api_token", "", "Tavrosen API key (Bearer) for booking"},
    {"smtp_host", "", "SMTP host for sending e-mail (delivery)"},
    {"smtp_port", "587", "SMTP port"},
    {"smtp_username", "", "SMTP username"},
    {"smtp_password", "", "SMTP password"},
    {"smtp_from_email", "", "From e-mail address"},
    {"smtp_from_name", "", "From display name"},
    {"smtp_starttls", "true", "Use STARTTLS for SMTP"},
    {"scheduler_interval_secs", "3600", "Background scheduler interval in seconds"},
    {"recurring_auto", "false", "Let the scheduler generate due recurring invoices automatically"},
    {"dunning_auto", "false", "Let the scheduler send due dunning automatically by e-mail"},
    {"payment_provider", "none", "Online payment provider: none | mollie | stripe"},
    {"mollie_api_key", "", "Mollie API key (encrypted at rest)"},
    {"stripe_api_key", "", "Stripe API key (encrypted at rest)"},
    {"payment_return_url", "", "URL the customer returns to after paying"},
}};

// The first five seeded keys, `default_currency` to `vat_prices_include`, are left out, and twelve
// keys without a seeded row, such as `enable_quotes` and `kor`, are added: 34 - 5 + 12 = 41. Until
// one of those twelve is stored, a lookup ends at the fallback its reader passes.
constexpr std::array<std::string_view, 41> kBranding = {
    "company_address",
    "company_postcode_city",
    "company_vat",
    "company_kvk",
    "company_iban",
    "company_email",
    "pdf_layout",
    "pdf_accent_color",
    "pdf_footer",
    "pdf_renderer",
    "vrel_url",
    "vrel_api_token",
    "ledger_enabled",
    "ledger_url",
    "ledger_api_token",
    "smtp_host",
    "smtp_port",
    "smtp_username",
    "smtp_password",
    "smtp_from_email",
    "smtp_from_name",
    "smtp_starttls",
    "scheduler_interval_secs",
    "recurring_auto",
    "dunning_auto",
    "enable_quotes",
    "enable_orders",
    "payment_provider",
    "mollie_api_key",
    "stripe_api_key",
    "payment_return_url",
    "mollie_api_base",
    "stripe_api_base",
    "webhook_url",
    "webhook_secret",
    "peppol_ap_url",
    "peppol_api_key",
    "vies_api_base",
    "kor",
    "attach_terms",
    "sepa_creditor_id",
};

// Each of these keys is also in kBranding. Adding a key here changes the answer of
// is_credential_setting but does not seal a value that is already stored.
constexpr std::array<std::string_view, 7> kCredentials = {
    "smtp_password",  "mollie_api_key", "stripe_api_key",   "webhook_secret",
    "peppol_api_key", "vrel_api_token", "ledger_api_token",
};

}  // namespace

// The views refer to static arrays and string literals, so they stay valid for the whole run.
std::span<const SeededSetting> seeded_settings() { return kSeeded; }
std::span<const std::string_view> branding_setting_keys() { return kBranding; }
std::span<const std::string_view> credential_setting_keys() { return kCredentials; }

// The comparison is exact and case-sensitive: "smtp_password" is a credential, "SMTP_PASSWORD" is
// not.
bool is_credential_setting(std::string_view key) {
  return std::find(kCredentials.begin(), kCredentials.end(), key) != kCredentials.end();
}

}  // namespace kestrune::storage
