// What the shop and till providers share when they turn an order into a customer and an
// invoice to finalize.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/decimal.hpp"
#include "domain/invoice.hpp"
#include "domain/providers/provider.hpp"

namespace kestrune::domain::providers {

// An order whose "id" is an integer, as a sale item with its cursor member read; none when it
// has no such id (the order is then skipped unread).
std::optional<ShopItem> numbered_order(const nlohmann::json& order, std::string_view cursor_member);

// The invoice of a sale, to be finalized: dated by `date_text` (prefix_date_or), in euros, not
// paid, no lines yet.
ExternalSale shop_sale(std::string external_ref, const std::optional<std::string>& date_text,
                       std::chrono::year_month_day today);

InvoiceLine item_line(std::int64_t nr, std::string description, std::string quantity, std::string price,
                      VatTreatment vat);

// A line that comes to `amount` (before VAT, or with it where the document's prices include
// VAT): the shop's quantity at the unit price of fewest decimals, 2 to 8, that gives the
// amount back to the cent (3 at 3.333 for 10.00); quantity 1 at the amount where no such
// price exists.
InvoiceLine amount_line(std::int64_t nr, std::string description, const core::Decimal& amount, std::int64_t quantity,
                        VatTreatment vat);

// First name, a blank and last name, trimmed at both ends.
std::string person_name(const nlohmann::json& person);

// The address's country code in upper case when it is two ASCII letters; else "NL".
std::string country_code(const nlohmann::json& address, std::string_view member);

// The order's "currency" (currency_member); "EUR" when it names none.
std::string order_currency(const nlohmann::json& order);

}  // namespace kestrune::domain::providers
