/*
 * Turns the parsed JSON answers of shop, till and payment services into item lists, in the order
 * the provider sent them. An order, sale or payment that cannot be used still leaves an item, so
 * each list is as long as the array it was read from. Absent JSON parts are replaced by one shared
 * null value, which lets nested reads and loops continue without separate checks. The shop readers
 * fill in customer, sale and numbered lines; the payment readers test the status first, then the
 * id, and set amount and date only on a usable payment.
 */
#include "domain/provider_readers.hpp"

#include <charconv>
#include <cstdint>

#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/connector_reading.hpp"
#include "domain/provider_requests.hpp"

namespace kestrune::domain::connectors {

namespace {

using nlohmann::json;

// Lives at namespace scope because or_nothing hands out references to it, which the readers keep
// in locals and loop over. A null JSON value iterates as an empty range.
const json kNothing = json();

// The member found, or null (no members, no elements).
const json& or_nothing(const json* value) { return value != nullptr ? *value : kNothing; }

// Merges an absent member and an empty text into one case, so callers need only test empty()
// before they fall back.
std::string text_or_empty(const json& value, std::string_view name) { return text_member(value, name).value_or(""); }

std::string trimmed(std::string_view text) { return std::string(core::trim_white_space(text)); }

// A text such as "21.00" read as a number; anything else (a JSON number included) is 0.
double decimal_text_or_zero(const json& value, std::string_view name) {
  // The whole text must be a number: "21.00" gives 21, while "21.00 EUR" stops before the end and
  // gives 0. A leading "+" is dropped first because std::from_chars does not accept one.
  const auto text = text_member(value, name);
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return number;
}

// Trimming removes the joining blank when either name is missing, so a lone last name has no
// leading space and two missing names give an empty text.
std::string name_of(const json& person) {
  return trimmed(text_or_empty(person, "first_name") + " " + text_or_empty(person, "last_name"));
}

// Quantity and price stay texts from here on, so a price the provider sent as text is not rounded
// through a double.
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

// Sets what all shop sales share: a finalized invoice dated by date_prefix, with today as the
// fallback. VAT inclusion, payment state, reference and lines are left to the caller.
ExternalSale shop_sale(std::string external_ref, const std::optional<std::string>& date_text,
                       std::chrono::year_month_day today) {
  ExternalSale sale;
  sale.external_ref = std::move(external_ref);
  sale.kind = DocKind::invoice;
  sale.date = date_prefix(date_text, today);
  sale.finalize = true;
  return sale;
}

// A shop order whose "id" is an integer, with its cursor member read; none otherwise (the
// order is skipped unread).
std::optional<ShopItem> numbered_order(const json& order, std::string_view cursor_member) {
  // An id sent as text does not count here, unlike in the Lightspeed reader, which takes both
  // forms.
  const auto id = integer_member(order, "id");
  if (!id) return std::nullopt;
  ShopItem item;
  item.has_id = true;
  item.id = std::to_string(*id);
  item.cursor = text_member(order, cursor_member);
  return item;
}

}  // namespace

std::vector<ShopItem> read_woocommerce_orders(const json& answer, const json& config,
                                              std::chrono::year_month_day today) {
  const bool paid_on = mark_paid(config);
  std::vector<ShopItem> items;
  // Looping over a JSON object would visit its member values as if they were orders, so an answer
  // that is not an array ends here with no items.
  if (!answer.is_array()) return items;
  for (const json& order : answer) {
    auto numbered = numbered_order(order, "date_modified_gmt");
    if (!numbered) {
      // A default item has has_id false and no cursor; it keeps the skipped order's place in the
      // result.
      items.emplace_back();
      continue;
    }
    ShopItem& item = *numbered;

    const json& billing = or_nothing(object_member(order, "billing"));
    const std::string email = text_or_empty(billing, "email");
    // Orders with the same e-mail text share one customer reference. Without an e-mail the order
    // id goes into it, so such orders are not merged into one customer.
    item.customer.external_ref = email.empty() ? "woo-cust-order-" + item.id : "woo-cust-" + email;
    item.customer.name = name_of(billing);
    item.customer.email = non_empty(email);
    item.customer.street = non_empty(text_member(billing, "address_1"));
    item.customer.postal_code = non_empty(trimmed(text_or_empty(billing, "postcode")));
    item.customer.city = non_empty(text_member(billing, "city"));

    item.sale = shop_sale("woo-order-" + item.id, text_member(order, "date_created_gmt"), today);
    item.sale.prices_include_vat = flag_member(order, "prices_include_tax").value_or(false);
    // Both conditions are needed: with mark_paid off, even an order that carries a payment date
    // stays unpaid.
    item.sale.paid = paid_on && !text_or_empty(order, "date_paid_gmt").empty();
    item.sale.reference = "WooCommerce #" + text_member(order, "number").value_or(item.id);
    std::int64_t nr = 0;
    for (const json& element : or_nothing(array_member(order, "line_items"))) {
      const double subtotal = decimal_text_or_zero(element, "subtotal");
      const double tax = decimal_text_or_zero(element, "subtotal_tax");
      // The rate is derived from the amounts: subtotal "50.00" with tax "10.50" gives 10.5 / 50 *
      // 100, about 21, for vat_band. The test for a positive subtotal also prevents a division by
      // zero, since a missing or unreadable subtotal reads as 0.
      const VatTreatment vat = subtotal > 0 ? vat_band(tax / subtotal * 100) : VatTreatment::standard;
      item.sale.lines.push_back(item_line(++nr, text_or_empty(element, "name"), quantity_text(element),
                                          two_decimals(number_member(element, "price").value_or(0)), vat));
    }
    // The item refers into the optional of this loop pass, so it is moved out last, after all its
    // fields are set.
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ShopItem> read_shopify_orders(const json& answer, const json& config, std::chrono::year_month_day today) {
  const bool paid_on = mark_paid(config);
  std::vector<ShopItem> items;
  for (const json& order : or_nothing(array_member(answer, "orders"))) {
    auto numbered = numbered_order(order, "updated_at");
    if (!numbered) {
      items.emplace_back();
      continue;
    }
    ShopItem& item = *numbered;

    const json& customer = or_nothing(object_member(order, "customer"));
    const json& address = or_nothing(object_member(order, "billing_address"));
    std::string email = text_or_empty(order, "email");
    // The order's own e-mail wins over the customer's. This must be settled before the reference
    // is built, because the reference contains the address.
    if (email.empty()) email = text_or_empty(customer, "email");
    item.customer.external_ref = email.empty() ? "shopify-cust-order-" + item.id : "shopify-cust-" + email;
    item.customer.name = name_of(customer);
    item.customer.email = non_empty(email);
    item.customer.street = non_empty(text_member(address, "address1"));
    item.customer.postal_code = non_empty(text_member(address, "zip"));
    item.customer.city = non_empty(text_member(address, "city"));

    item.sale = shop_sale("shopify-order-" + item.id, text_member(order, "created_at"), today);
    item.sale.prices_include_vat = flag_member(order, "taxes_included").value_or(false);
    // A missing status is an empty optional, which compares unequal to "paid", so the sale stays
    // unpaid.
    item.sale.paid = paid_on && text_member(order, "financial_status") == "paid";
    const auto number = integer_member(order, "order_number");
    // An integer order_number of 1001 gives "Shopify #1001"; without an integer there, the order
    // id takes its place.
    item.sale.reference = "Shopify #" + (number ? std::to_string(*number) : item.id);
    std::int64_t nr = 0;
    for (const json& element : or_nothing(array_member(order, "line_items"))) {
      VatTreatment vat = VatTreatment::standard;
      const json* taxes = array_member(element, "tax_lines");
      if (taxes != nullptr && !taxes->empty()) {
        // The rate is a fraction, so 0.21 is passed to vat_band as about 21. Later tax lines are
        // not consulted, and an element without a numeric first rate keeps the standard treatment.
        if (auto rate = number_member(taxes->front(), "rate")) vat = vat_band(*rate * 100);
      }
      std::string price = text_or_empty(element, "price");
      item.sale.lines.push_back(item_line(++nr, text_or_empty(element, "title"), quantity_text(element),
                                          price.empty() ? "0" : std::move(price), vat));
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ShopItem> read_lightspeed_sales(const json& answer, std::chrono::year_month_day today) {
  std::vector<ShopItem> items;
  for (const json& sale : or_nothing(array_member(answer, "sales"))) {
    ShopItem item;
    // A text id is taken as it stands and an integer is written in decimal, so 42 and "42" lead to
    // the same sale reference.
    if (auto text = text_member(sale, "id")) {
      item.id = *text;
    } else if (auto number = integer_member(sale, "id")) {
      item.id = std::to_string(*number);
    }
    if (item.id.empty()) {
      // Pushed before has_id is set, so this item is marked as having no id, and its cursor is
      // empty too.
      items.push_back(std::move(item));
      continue;
    }
    item.has_id = true;
    // Read once for two uses: the unchanged text becomes the cursor, and shop_sale derives the
    // sale date from it.
    const auto completed_at = text_member(sale, "completed_at");
    item.cursor = completed_at;

    const json& customer = member(sale, "customer") != nullptr ? *member(sale, "customer") : kNothing;
    std::string email = text_or_empty(customer, "email");
    if (email.empty()) email = text_or_empty(sale, "customer_email");
    const std::string name = text_or_empty(customer, "name");
    // Sales without an e-mail share one customer per register text, not one per sale as in the
    // other shop readers.
    item.customer.external_ref =
        email.empty() ? "lightspeed-register-" + trimmed(text_or_empty(sale, "register")) : "lightspeed-cust-" + email;
    item.customer.name = name.empty() ? "Kassaverkoop" : name;
    item.customer.email = non_empty(email);

    item.sale = shop_sale("lightspeed-sale-" + item.id, completed_at, today);
    item.sale.prices_include_vat = true;
    item.sale.paid = true;
    const std::string receipt = text_or_empty(sale, "receipt_number");
    item.sale.reference = "Kassa " + (receipt.empty() ? item.id : receipt);
    std::int64_t nr = 0;
    for (const json& element : or_nothing(array_member(sale, "lines"))) {
      // A text price wins over a number and is kept as sent; "0" remains when the member is
      // neither.
      std::string price = "0";
      if (auto text = text_member(element, "unit_price")) {
        price = *text;
      } else if (auto number = number_member(element, "unit_price")) {
        price = two_decimals(*number);
      }
      item.sale.lines.push_back(item_line(++nr, text_or_empty(element, "description"), quantity_text(element),
                                          std::move(price), VatTreatment::standard));
    }
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

// The common part of a payment: its id and the number of the document it names.
PaymentItem payment_item(const json& payment, std::string method) {
  // Starts as ignored, the default kind, so each path below has to set its own. Amount and date
  // are left to the provider's reader, because their formats differ.
  PaymentItem item;
  const std::string id = text_or_empty(payment, "id");
  if (id.empty()) {
    item.kind = PaymentItem::Kind::skipped;
    return item;
  }
  item.kind = PaymentItem::Kind::usable;
  // May be empty on a usable item: a payment that names no document is still returned with its id.
  item.invoice_number = payment_invoice_number(payment);
  item.payment.reference = id;
  item.payment.method = std::move(method);
  return item;
}

// amount / 100 as "units.cents", with its sign: a charge below zero must not read as a payment.
// The magnitude is taken unsigned, so the most negative amount has one too.
std::string hundredths(std::int64_t amount) {
  // Adding 1 before negating keeps the signed step in range even for the lowest value; the
  // unsigned 1 restores the magnitude. For -1050 this gives 1049, then 1050.
  const std::uint64_t magnitude =
      amount < 0 ? static_cast<std::uint64_t>(-(amount + 1)) + 1 : static_cast<std::uint64_t>(amount);
  const std::uint64_t cents = magnitude % 100;
  // Cents below 10 need a leading zero: 1005 becomes "10.05", and -5 becomes "-0.05".
  return (amount < 0 ? "-" : "") + std::to_string(magnitude / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

// The UTC date of a Unix time, when it lies in the calendar's range.
std::optional<std::string> utc_date(std::int64_t seconds) {
  // Integer division rounds towards zero, so -1 second gives day 0 with remainder -1; the
  // decrement moves it to day -1, which is 1969-12-31.
  std::int64_t days = seconds / 86400;
  if (seconds % 86400 < 0) --days;                    // towards minus infinity
  constexpr std::int64_t kCalendarDays = 11'000'000;  // beyond this year_month_day cannot hold the year
  // Tested before the conversion, because the calendar type has no valid year for days further
  // out.
  if (days < -kCalendarDays || days > kCalendarDays) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  // A stored date is "%Y-%m-%d": a year past 9999 (or before 0) has no such text.
  if (!date.ok() || int(date.year()) < 0 || int(date.year()) > 9999) return std::nullopt;
  return core::format_date(date);
}

}  // namespace

std::vector<PaymentItem> read_mollie_payments(const json& answer, std::chrono::year_month_day today) {
  std::vector<PaymentItem> items;
  // The payments sit two levels deep, so the outer object is checked before it is dereferenced; if
  // either level is absent the loop runs zero times.
  const json* embedded = object_member(answer, "_embedded");
  for (const json& payment : or_nothing(embedded != nullptr ? array_member(*embedded, "payments") : nullptr)) {
    if (text_member(payment, "status") != "paid") {
      // The default kind is ignored, which keeps an unpaid payment distinct from a paid one
      // without an id.
      items.emplace_back();
      continue;
    }
    PaymentItem item = payment_item(payment, "mollie");
    if (item.kind == PaymentItem::Kind::usable) {
      const json& amount = or_nothing(object_member(payment, "amount"));
      item.payment.amount = text_member(amount, "value").value_or("0");
      // The date as the provider wrote it, not parsed.
      item.payment.paid_on = first_ten_characters(text_member(payment, "paidAt")).value_or(core::format_date(today));
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<PaymentItem> read_stripe_charges(const json& answer, std::chrono::year_month_day today) {
  std::vector<PaymentItem> items;
  for (const json& charge : or_nothing(array_member(answer, "data"))) {
    // A missing member is an empty optional and fails its comparison, so a charge must state both
    // facts to be read.
    if (text_member(charge, "status") != "succeeded" || flag_member(charge, "paid") != true) {
      items.emplace_back();
      continue;
    }
    PaymentItem item = payment_item(charge, "stripe");
    if (item.kind == PaymentItem::Kind::usable) {
      // The integer counts hundredths: 1050 becomes "10.50", and a missing amount becomes "0.00".
      item.payment.amount = hundredths(integer_member(charge, "amount").value_or(0));
      const auto created = integer_member(charge, "created");
      // Today stands in both when there is no integer time and when utc_date finds no storable
      // date for it.
      item.payment.paid_on = created ? utc_date(*created).value_or(core::format_date(today)) : core::format_date(today);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kestrune::domain::connectors
