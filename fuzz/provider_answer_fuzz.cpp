// Fuzz target for the provider readers: the bytes as a provider's answer, handed to the
// reader of every entry of the provider table. Every item must come out well-formed or marked
// as left aside; any breach traps.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/decimal_field.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"

namespace {

namespace dp = kestrune::domain::providers;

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

bool decimal(const std::string& text) { return kestrune::domain::read_decimal_text(text).has_value(); }

// `computed_prices`: every unit price is one the reader worked out, so it reads as a decimal.
void check_shop(const std::vector<dp::ShopItem>& items, std::string_view cust, std::string_view sale,
                bool computed_prices) {
  for (const auto& item : items) {
    if (item.kind == dp::ShopItem::Kind::no_id) {
      require(item == dp::ShopItem{});
      continue;
    }
    require(!item.id.empty());
    if (item.kind == dp::ShopItem::Kind::withdrawn) {
      require(item.sale == kestrune::domain::ExternalSale{});
      continue;
    }
    require(starts_with(item.customer.external_ref, cust));
    require(item.customer.country.size() == 2);
    require(item.sale.external_ref == std::string(sale) + item.id);
    require(item.sale.date.ok());
    require(!item.sale.paid_on || item.sale.paid_on->ok());
    require(!item.sale.currency.empty());
    require(item.sale.reference.has_value());
    std::int64_t nr = 0;
    for (const auto& line : item.sale.lines) {
      require(line.line_nr == ++nr);
      require(positive_count(line.quantity));
      if (computed_prices) require(decimal(line.unit_price));
    }
  }
}

// `computed_amounts`: every amount is one the reader worked out, so it reads as a decimal.
void check_payments(const std::vector<dp::PaymentItem>& items, std::string_view method, bool computed_amounts) {
  for (const auto& item : items) {
    if (item.kind != dp::PaymentItem::Kind::usable) {
      require(item == dp::PaymentItem{.kind = item.kind});
      continue;
    }
    require(!item.payment.reference.empty());
    require(item.payment.method == method);
    require(item.payment.paid_on.size() == 10);
    require(item.payment.invoice_id.empty());
    if (item.invoice_number) require(!item.invoice_number->empty());
    if (computed_amounts) require(decimal(item.payment.amount));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answer = dp::parse_answer(text);
  if (!answer) return 0;
  using namespace std::chrono;
  const year_month_day today{year{2026}, December, day{16}};
  const nlohmann::json config = {{"mark_paid", true}};
  check_shop(dp::kWooCommerce.read_orders(*answer, config, today), "woo-cust-", "woo-order-", true);
  check_shop(dp::kShopify.read_orders(*answer, config, today), "shopify-cust-", "shopify-order-", false);
  check_shop(dp::kLightspeed.read_orders(*answer, config, today), "lightspeed-", "lightspeed-sale-", false);
  check_payments(dp::kMollie.read_payments(*answer, today), "mollie", false);
  check_payments(dp::kStripe.read_payments(*answer, today), "stripe", true);
  return 0;
}
