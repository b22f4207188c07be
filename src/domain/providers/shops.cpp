/*
 * Holds the steps by which a shop's order becomes a sale. numbered_order comes first, since the id
 * it stores goes into the references the caller builds; shop_sale then starts the invoice, and the
 * caller adds currency, payment and lines. A line is made by item_line from texts as sent, or by
 * amount_line when its total is what counts.
 */
#include "domain/providers/shops.hpp"

#include <stdexcept>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "domain/providers/reading.hpp"

namespace kestrune::domain::providers {

std::optional<ShopItem> numbered_order(const nlohmann::json& order, std::string_view cursor_member) {
  const auto id = integer_member(order, "id");
  // An id sent as text, such as "123", is no integer and gives none as well.
  if (!id) return std::nullopt;
  ShopItem item;
  item.kind = ShopItem::Kind::sale;
  item.id = std::to_string(*id);
  item.cursor = text_member(order, cursor_member);
  return item;
}

ExternalSale shop_sale(std::string external_ref, const std::optional<std::string>& date_text,
                       std::chrono::year_month_day today) {
  ExternalSale sale;
  sale.external_ref = std::move(external_ref);
  sale.kind = DocKind::invoice;
  sale.date = prefix_date_or(date_text, today);
  sale.finalize = true;
  return sale;
}

InvoiceLine item_line(std::int64_t nr, std::string description, std::string quantity, std::string price,
                      VatTreatment vat) {
  InvoiceLine line;
  line.line_nr = nr;
  line.line_type = LineType::item;
  line.description = std::move(description);
  line.quantity = std::move(quantity);
  line.unit_price = std::move(price);
  line.vat = vat;
  return line;
}

InvoiceLine amount_line(std::int64_t nr, std::string description, const core::Decimal& amount, std::int64_t quantity,
                        VatTreatment vat) {
  if (quantity > 1) {
    // The document rounds quantity x price to cents, so a price within half a cent of the
    // amount over all pieces gives the amount back.
    const core::Decimal target = amount.round_dp(2);
    const core::Decimal count = core::Decimal::from_int(quantity);
    try {
      // Unrounded, so that each try below rounds from the full quotient and not from an earlier
      // rounding.
      const core::Decimal exact = amount / count;
      // Tries the shortest price first. For 20.00 over 7 pieces, 2.86 gives 20.02 and fails, then
      // 2.857 gives 19.999, which rounds to 20.00 and is taken. At 8 places, rounding moves the
      // product by less than half a cent for fewer than a million pieces.
      for (std::uint32_t places = 2; places <= 8; ++places) {
        const core::Decimal price = exact.round_dp(places);
        if ((price * count).round_dp(2) == target) {
          // `description` is moved only when returning, so the fallback below still has it.
          return item_line(nr, std::move(description), std::to_string(quantity), price.to_string(), vat);
        }
      }
    } catch (const std::overflow_error&) {
      // An amount at the edge of the decimal range: the line is written as one piece.
    }
  }
  // Also the path for a quantity of 1 or less; the amount is written unrounded.
  return item_line(nr, std::move(description), "1", amount.to_string(), vat);
}

std::string person_name(const nlohmann::json& person) {
  const std::string name = text_member_or_empty(person, "first_name") + " " + text_member_or_empty(person, "last_name");
  return std::string(core::trim_white_space(name));
}

std::string country_code(const nlohmann::json& address, std::string_view member) {
  const std::string code = core::ascii_upper(text_member_or_empty(address, member));
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  // The length is tested first, so both indexes are valid. A single accented letter can also take
  // two bytes, which the letter test turns down.
  if (code.size() != 2 || !letter(code[0]) || !letter(code[1])) return "NL";
  return code;
}

std::string order_currency(const nlohmann::json& order) { return currency_member(order, "currency").value_or("EUR"); }

}  // namespace kestrune::domain::providers
