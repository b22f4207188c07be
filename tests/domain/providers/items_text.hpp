// The items a provider's reader gives, as compact texts for tables of cases.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "domain/providers/provider.hpp"

namespace kestrune::domain::providers::testing {

using namespace std::chrono;

constexpr year_month_day kToday{year{2026}, December, day{16}};

inline std::string opt(const std::optional<std::string>& text) { return text ? *text : "-"; }

// "ref|name|email|street|postcode|city|country"
inline std::string customer_text(const ShopItem& item) {
  const auto& c = item.customer;
  return c.external_ref + "|" + c.name + "|" + opt(c.email) + "|" + opt(c.street) + "|" + opt(c.postal_code) + "|" +
         opt(c.city) + "|" + c.country;
}

// "ref|date|currency|incl or excl|open, paid <date> or paid today|reference"
inline std::string sale_text(const ShopItem& item) {
  const auto& s = item.sale;
  const std::string paid = !s.paid ? "open" : s.paid_on ? "paid " + core::format_date(*s.paid_on) : "paid today";
  return s.external_ref + "|" + core::format_date(s.date) + "|" + s.currency + "|" +
         (s.prices_include_vat ? "incl" : "excl") + "|" + paid + "|" + opt(s.reference);
}

// "description/quantity/price/vat" per line, ", " between lines
inline std::string lines_text(const ShopItem& item) {
  std::string out;
  for (const auto& l : item.sale.lines) {
    if (!out.empty()) out += ", ";
    out += l.description + "/" + l.quantity + "/" + l.unit_price + "/" + std::string(word(l.vat));
  }
  return out;
}

struct ShopCase {
  const char* name;
  const char* item;  // one order or sale as JSON
  std::string customer;
  std::string sale;
  std::string lines;
};

// Each case's item read alone, as the only element of the answer `wrap` makes of it.
template <class Wrap>
void check_shop_cases(const Provider& provider, const std::vector<ShopCase>& cases, const nlohmann::json& config,
                      Wrap wrap) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto items = provider.read_orders(wrap(nlohmann::json::parse(c.item)), config, kToday);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ShopItem::Kind::sale);
    EXPECT_EQ(customer_text(items[0]), c.customer);
    EXPECT_EQ(sale_text(items[0]), c.sale);
    EXPECT_EQ(lines_text(items[0]), c.lines);
  }
}

// "kind|number|currency|amount|paid_on|method|reference"
inline std::string payment_text(const PaymentItem& item) {
  const char* kinds[] = {"ignored", "no_id", "usable"};
  return std::string(kinds[static_cast<int>(item.kind)]) + "|" + opt(item.invoice_number) + "|" + item.currency + "|" +
         item.payment.amount + "|" + item.payment.paid_on + "|" + item.payment.method + "|" + item.payment.reference;
}

// Each payment read alone, as the only element of the answer `wrap` makes of it.
template <class Wrap>
void check_payment_cases(const Provider& provider, std::initializer_list<std::pair<const char*, std::string>> cases,
                         Wrap wrap) {
  for (const auto& [payment, expected] : cases) {
    SCOPED_TRACE(payment);
    const auto items = provider.read_payments(wrap(nlohmann::json::parse(payment)), kToday);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(payment_text(items[0]), expected);
  }
}

}  // namespace kestrune::domain::providers::testing
