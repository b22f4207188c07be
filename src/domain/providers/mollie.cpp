// Mollie, a payment service (API v2): paid payments are booked on the invoice they name, once
// per payment id (claimed as "mollie_payment").
//
//   GET <api_base>/v2/payments?limit=100          (api_base: https://api.mollie.com)
//   Authorization: Bearer <api_key>
//
// The answer is {"_embedded": {"payments": [...]}}; there is no cursor, every run reads the
// same window. Amounts are {"currency": "EUR", "value": "10.00"}:
//
//   payment member          becomes
//   status                  only "paid" is read; other payments are passed over uncounted
//   id                      the payment's reference; without a text id it is skipped
//   metadata.invoice_number the invoice it pays (else the description, see payments.hpp)
//   amount                  value less amountRefunded.value and amountChargedBack.value:
//                           the money kept; its currency must be the invoice's
//   paidAt                  its first 10 characters are the date (else today)
//
// A payment refunded after it was booked stays booked.
#include <stdexcept>

#include "core/time.hpp"
#include "domain/decimal_field.hpp"
#include "domain/providers/payments.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"
#include "domain/providers/requests.hpp"

namespace kestrune::domain::providers {

namespace {

using nlohmann::json;

ListRequest payments_request(const json& config, const json& credentials, const std::optional<std::string>&,
                             std::uint32_t page_size) {
  return {api_base(config, "https://api.mollie.com") + "/v2/payments?limit=" + std::to_string(page_size),
          {bearer(credentials, "api_key")}};
}

// What the business kept of `value`: less what was refunded and charged back. The value as
// sent when nothing went back; one that does not read is refused when it is booked, and so is
// the empty text of a difference beyond the decimal range.
std::string kept(const json& payment, std::string value) {
  try {
    core::Decimal back;
    for (const char* returned : {"amountRefunded", "amountChargedBack"}) {
      back += decimal_member(or_null(object_member(payment, returned)), "value").value_or(core::Decimal());
    }
    const auto paid = read_decimal_text(value);
    if (back.is_zero() || !paid) return value;
    return (*paid - back).to_string();
  } catch (const std::overflow_error&) {
    return "";
  }
}

std::vector<PaymentItem> read_payments(const json& answer, std::chrono::year_month_day today) {
  std::vector<PaymentItem> items;
  const json& embedded = or_null(object_member(answer, "_embedded"));
  for (const json& payment : or_null(array_member(embedded, "payments"))) {
    if (text_member(payment, "status") != "paid") {
      items.emplace_back();
      continue;
    }
    PaymentItem item = payment_item(payment, "mollie");
    if (item.kind == PaymentItem::Kind::usable) {
      const json& amount = or_null(object_member(payment, "amount"));
      item.payment.amount = kept(payment, text_member(amount, "value").value_or("0"));
      item.currency = currency_member(amount, "currency").value_or("");
      // The date as the provider wrote it, not parsed.
      item.payment.paid_on = first_ten_characters(text_member(payment, "paidAt")).value_or(core::format_date(today));
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

constinit const Provider kMollie{
    .name = "mollie",
    .note = " betaling(en)",
    .answer_is_array = false,
    .page_size = 100,
    .request = payments_request,
    .read_orders = nullptr,
    .read_payments = read_payments,
    .claim_type = "mollie_payment",
};

}  // namespace kestrune::domain::providers
