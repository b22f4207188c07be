// Lightspeed, a till's API: completed sales since the cursor become a relation and a
// finalized invoice, paid at the till.
//
//   GET <base_url>/api/v1/sales?status=completed&order=completed_at+asc[&since=<cursor>]
//   Authorization: Bearer <api_token>
//
// The answer is {"sales": [...]} ("+asc" is literal). Prices include VAT, and every line is
// standard-rated: the till names no rate.
//
//   sale member             becomes
//   id                      text, or an integer written in decimal: "lightspeed-sale-<id>";
//                           without one (or empty) the sale is skipped
//   completed_at            the cursor, and issue and due date (today when no date)
//   customer                the relation "lightspeed-cust-<email>": customer.email (else the
//                           sale's customer_email), customer.name (else "Kassaverkoop"); without
//                           an e-mail address "lightspeed-register-<register trimmed>"
//   receipt_number          reference "Kassa <receipt_number>" (else the id)
//   lines[]                 a line: description, quantity, unit_price (a text as sent, a number
//                           with two decimals, else "0")
//
// The payment is the invoice's gross total, dated today.
#include "core/text.hpp"
#include "domain/providers/provider.hpp"
#include "domain/providers/reading.hpp"
#include "domain/providers/requests.hpp"
#include "domain/providers/shops.hpp"

namespace kestrune::domain::providers {

namespace {

using nlohmann::json;

ListRequest sales_request(const json& config, const json& credentials, const std::optional<std::string>& cursor,
                          std::uint32_t) {
  return {with_cursor(required_base_url(config) + "/api/v1/sales?status=completed&order=completed_at+asc",
                      "&since=", cursor),
          {bearer(credentials, "api_token")}};
}

std::string unit_price(const json& line) {
  if (auto text = text_member(line, "unit_price")) return *text;
  if (auto number = number_member(line, "unit_price")) return two_decimals(*number);
  return "0";
}

std::vector<ShopItem> read_sales(const json& answer, const json&, std::chrono::year_month_day today) {
  std::vector<ShopItem> items;
  for (const json& sale : or_null(array_member(answer, "sales"))) {
    ShopItem item;
    if (auto text = text_member(sale, "id")) {
      item.id = *text;
    } else if (auto number = integer_member(sale, "id")) {
      item.id = std::to_string(*number);
    }
    if (item.id.empty()) {
      items.emplace_back();
      continue;
    }
    item.kind = ShopItem::Kind::sale;
    const auto completed_at = text_member(sale, "completed_at");
    item.cursor = completed_at;

    const json& customer = or_null(member(sale, "customer"));
    std::string email = text_member_or_empty(customer, "email");
    if (email.empty()) email = text_member_or_empty(sale, "customer_email");
    const std::string name = text_member_or_empty(customer, "name");
    const std::string till = std::string(core::trim_white_space(text_member_or_empty(sale, "register")));
    item.customer.external_ref = email.empty() ? "lightspeed-register-" + till : "lightspeed-cust-" + email;
    item.customer.name = name.empty() ? "Kassaverkoop" : name;
    item.customer.email = non_empty(email);

    item.sale = shop_sale("lightspeed-sale-" + item.id, completed_at, today);
    item.sale.prices_include_vat = true;
    item.sale.paid = true;
    const std::string receipt = text_member_or_empty(sale, "receipt_number");
    item.sale.reference = "Kassa " + (receipt.empty() ? item.id : receipt);
    std::int64_t nr = 0;
    for (const json& line : or_null(array_member(sale, "lines"))) {
      item.sale.lines.push_back(item_line(++nr, text_member_or_empty(line, "description"), quantity_text(line),
                                          unit_price(line), VatTreatment::standard));
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

constinit const Provider kLightspeed{
    .name = "lightspeed",
    .note = " verkopen",
    .answer_is_array = false,
    .page_size = 0,
    .request = sales_request,
    .read_orders = read_sales,
    .read_payments = nullptr,
    .claim_type = "",
};

}  // namespace kestrune::domain::providers
