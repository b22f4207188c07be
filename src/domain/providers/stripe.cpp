// Stripe, a payment service: succeeded, captured charges are booked on the invoice they name,
// once per charge id (claimed as "stripe_charge").
//
//   GET <api_base>/v1/charges?limit=100           (api_base: https://api.stripe.com)
//   Authorization: Bearer <secret_key>
//
// The answer is {"data": [...]}; there is no cursor, every run reads the same window.
// Amounts are integers in the currency's minor units:
//
//   charge member           becomes
//   status, paid, captured  only "succeeded", paid true and captured not false are read;
//                           other charges (an authorisation never captured) pass uncounted
//   id                      the charge's reference; without a text id it is skipped
//   metadata.invoice_number the invoice it pays (else the description, see payments.hpp)
//   amount_captured         (else amount) less amount_refunded: the money kept, in cents, in
//                           whole units for a zero-decimal currency such as JPY, in
//                           thousandths for BHD, JOD, KWD, OMR and TND
//   currency                upper-cased, must be the invoice's
//   created                 its UTC date (Unix seconds) is the date (else today)
//
// A charge refunded after it was booked stays booked.
#include <algorithm>
#include <array>
#include <cstdint>

#include "core/time.hpp"
#include "domain/providers/payments.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"
#include "domain/providers/requests.hpp"

namespace kestrune::domain::providers {

namespace {

using nlohmann::json;

ListRequest charges_request(const json& config, const json& credentials, const std::optional<std::string>&,
                            std::uint32_t page_size) {
  return {api_base(config, "https://api.stripe.com") + "/v1/charges?limit=" + std::to_string(page_size),
          {bearer(credentials, "secret_key")}};
}

// The decimals of Stripe's minor unit: none for the currencies it counts in whole units, three
// for those it counts in thousandths, two for every other.
std::uint32_t minor_unit_decimals(std::string_view currency) {
  static constexpr std::array<std::string_view, 16> kWhole = {"BIF", "CLP", "DJF", "GNF", "JPY", "KMF", "KRW", "MGA",
                                                              "PYG", "RWF", "UGX", "VND", "VUV", "XAF", "XOF", "XPF"};
  static constexpr std::array<std::string_view, 5> kThousandths = {"BHD", "JOD", "KWD", "OMR", "TND"};
  if (std::find(kWhole.begin(), kWhole.end(), currency) != kWhole.end()) return 0;
  if (std::find(kThousandths.begin(), kThousandths.end(), currency) != kThousandths.end()) return 3;
  return 2;
}

// The money kept, with its sign: a charge that kept nothing must not read as a payment.
std::string kept(const json& charge, std::string_view currency) {
  const std::int64_t captured =
      integer_member(charge, "amount_captured").value_or(integer_member(charge, "amount").value_or(0));
  const std::int64_t refunded = integer_member(charge, "amount_refunded").value_or(0);
  // Two 64-bit amounts apart fit the decimal's 96 bits.
  const core::Decimal minor = core::Decimal::from_int(captured) - core::Decimal::from_int(refunded);
  return core::Decimal::from_parts(minor.coefficient(), minor_unit_decimals(currency)).to_string();
}

// The UTC date of a Unix time, when it lies in the calendar's range.
std::optional<std::string> utc_date(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  if (seconds % 86400 < 0) --days;                    // towards minus infinity
  constexpr std::int64_t kCalendarDays = 11'000'000;  // beyond this year_month_day cannot hold the year
  if (days < -kCalendarDays || days > kCalendarDays) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  // A stored date is "%Y-%m-%d": a year past 9999 (or before 0) has no such text.
  if (!date.ok() || int(date.year()) < 0 || int(date.year()) > 9999) return std::nullopt;
  return core::format_date(date);
}

std::vector<PaymentItem> read_charges(const json& answer, std::chrono::year_month_day today) {
  std::vector<PaymentItem> items;
  for (const json& charge : or_null(array_member(answer, "data"))) {
    if (text_member(charge, "status") != "succeeded" || flag_member(charge, "paid") != true ||
        flag_member(charge, "captured") == false) {
      items.emplace_back();
      continue;
    }
    PaymentItem item = payment_item(charge, "stripe");
    if (item.kind == PaymentItem::Kind::usable) {
      item.currency = currency_member(charge, "currency").value_or("");
      item.payment.amount = kept(charge, item.currency);
      const auto created = integer_member(charge, "created");
      item.payment.paid_on = created ? utc_date(*created).value_or(core::format_date(today)) : core::format_date(today);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

constinit const Provider kStripe{
    .name = "stripe",
    .note = " betaling(en)",
    .answer_is_array = false,
    .page_size = 100,
    .request = charges_request,
    .read_orders = nullptr,
    .read_payments = read_charges,
    .claim_type = "stripe_charge",
};

}  // namespace kestrune::domain::providers
