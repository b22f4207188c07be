// Fuzz target for the provider readers: the bytes as a provider's answer, handed to each of
// the five readers. Every item must come out well-formed or marked as left aside; any
// breach traps.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/connector_reading.hpp"
#include "domain/provider_readers.hpp"

namespace {

namespace dc = kestrune::domain::connectors;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool positive_count(const std::string& text) {
  if (text.empty() || text[0] == '0') return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits, ".", two digits, with an optional leading "-".
bool cents(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || text.size() != dot + 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != dot && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

void check_shop(const std::vector<dc::ShopItem>& items, std::string_view cust, std::string_view sale,
                bool two_decimal_prices) {
  for (const auto& item : items) {
    if (!item.has_id) {
      require(item == dc::ShopItem{});
      continue;
    }
    require(!item.id.empty());
    require(starts_with(item.customer.external_ref, cust));
    require(item.sale.external_ref == std::string(sale) + item.id);
    require(item.sale.date.ok());
    require(item.sale.reference.has_value());
    std::int64_t nr = 0;
    for (const auto& line : item.sale.lines) {
      require(line.line_nr == ++nr);
      require(positive_count(line.quantity));
      if (two_decimal_prices) require(cents(line.unit_price));
    }
  }
}

void check_payments(const std::vector<dc::PaymentItem>& items, std::string_view method, bool cent_amounts) {
  for (const auto& item : items) {
    if (item.kind != dc::PaymentItem::Kind::usable) {
      require(item.payment == kestrune::domain::ExternalPayment{});
      continue;
    }
    require(!item.payment.reference.empty());
    require(item.payment.method == method);
    require(item.payment.paid_on.size() == 10);
    require(item.payment.invoice_id.empty());
    if (item.invoice_number) require(!item.invoice_number->empty());
    if (cent_amounts) require(cents(item.payment.amount));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answer = dc::parse_answer(text);
  if (!answer) return 0;
  using namespace std::chrono;
  const year_month_day today{year{2026}, December, day{16}};
  const nlohmann::json config = {{"mark_paid", true}};
  check_shop(dc::read_woocommerce_orders(*answer, config, today), "woo-cust-", "woo-order-", true);
  check_shop(dc::read_shopify_orders(*answer, config, today), "shopify-cust-", "shopify-order-", false);
  check_shop(dc::read_lightspeed_sales(*answer, today), "lightspeed-", "lightspeed-sale-", false);
  check_payments(dc::read_mollie_payments(*answer, today), "mollie", false);
  check_payments(dc::read_stripe_charges(*answer, today), "stripe", true);
  return 0;
}
