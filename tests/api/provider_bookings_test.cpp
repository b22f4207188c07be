// What a synchronisation books, case by case: an order of a shop or a payment of a payment
// provider, answered by a fake of the provider on 127.0.0.1 in the shape of its public API
// reference, goes through the sync route, and the invoices are read back through the
// invoice routes: their lines, totals and VAT per band, their payments, and the run's counts.
// Wherever an order's rates are Dutch bands, its invoice's gross and VAT are the order's
// total and total tax, each within a cent per line.
#include <gtest/gtest.h>

#include "api/integration_calls.hpp"
#include "core/decimal.hpp"
#include "support/fake_http.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using namespace std::chrono;

// One row of the table: what the provider answers and what must be found afterwards. The
// expectations are flat texts, compared whole, so a changed amount, status or count shows up as a
// readable difference, and a further invoice or a missing one fails the case as well.
struct BookingCase {
  // Serves three times: as the suffix of the test's name, as the text gtest prints for the
  // parameter and as the name of the integration that is created.
  const char* name;
  // The provider's key as the integrations route takes it. The test also derives from it whether
  // the case is a shop, which books new invoices, or a payment provider, which pays existing ones.
  const char* provider;
  // Used twice: the fake sends it as it stands, and for a shop the test parses it again to take
  // the order's own totals as a second measure besides the expected text.
  const char* answer;  // the provider's list answer
  // A cursor of "-" stands for NULL in the database, as in the payment cases here. For shops it is
  // the latest modification time in the answer, skipped orders included or not: the case with
  // three skipped orders and one processed ends at 2026-03-06T10:00:00+01:00. An entry may also
  // count in neither number, as the uncaptured charge does with "processed 0 skipped 0".
  std::string run;     // "processed P skipped S cursor C": the answer's counts, the stored cursor
  // Every invoice afterwards, by number: "number currency status country excl|incl | lines |
  // net vat gross | per band net+vat | payments".
  std::string invoices;
  // Compared with the complete captured log, so an empty list demands that the run logs nothing
  // there. The four cases with a warning each name the payment's id and an error key, while the
  // skipped Shopify orders leave no line.
  std::vector<std::string> logged;  // the run's warnings
};

// gtest finds this overload by the argument's namespace, so it has to stand beside BookingCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BookingCase& c, std::ostream* os) { *os << c.name; }

// Before a payment provider's run the company holds two finalized invoices to pay.
constexpr const char* kOpenInvoices =
    "2026-0001 EUR sent NL excl | Consult 1x100.00 standard | 100.00 21.00 121.00 | standard 100.00+21.00 | none\n"
    "2026-0002 JPY sent NL excl | Theeset 1x5000 zero | 5000 0 5000 | zero 5000+0 | none";

const BookingCase kCases[] = {
    // WooCommerce writes amounts without tax, also in a shop whose prices include it; the
    // coupon is already taken off the line totals. The fee's 0.525 VAT rounds to even.
    {"woo_tax_inclusive_shop_with_shipping_fee_and_coupon",
     "woocommerce",
     R"([{
      "id": 2001, "parent_id": 0, "number": "2001", "order_key": "wc_order_Xq7Lm", "created_via": "checkout",
      "status": "completed", "currency": "EUR", "prices_include_tax": true,
      "date_created": "2026-03-01T19:00:00", "date_created_gmt": "2026-03-01T18:00:00",
      "date_modified": "2026-03-02T10:30:00", "date_modified_gmt": "2026-03-02T09:30:00",
      "date_paid": "2026-03-01T19:01:00", "date_paid_gmt": "2026-03-01T18:01:00",
      "discount_total": "12.00", "discount_tax": "2.28", "shipping_total": "8.26", "shipping_tax": "1.73",
      "cart_tax": "20.52", "total": "141.54", "total_tax": "22.78", "customer_id": 12,
      "billing": {"first_name": "Sanne", "last_name": "de Wit", "company": "", "address_1": "Kerkstraat 12",
                  "address_2": "", "city": "Antwerpen", "state": "", "postcode": "2000", "country": "BE",
                  "email": "sanne@example.com", "phone": ""},
      "payment_method": "ideal", "payment_method_title": "iDEAL", "transaction_id": "tr_5B8cwPMGnU",
      "line_items": [
        {"id": 301, "name": "Theepot", "product_id": 93, "variation_id": 0, "quantity": 2, "tax_class": "",
         "subtotal": "100.00", "subtotal_tax": "21.00", "total": "90.00", "total_tax": "18.90",
         "taxes": [{"id": 1, "total": "18.9", "subtotal": "21"}], "sku": "TP-1", "price": 50},
        {"id": 302, "name": "Theeboek", "product_id": 94, "variation_id": 0, "quantity": 1,
         "tax_class": "reduced-rate", "subtotal": "20.00", "subtotal_tax": "1.80", "total": "18.00",
         "total_tax": "1.62", "taxes": [{"id": 2, "total": "1.62", "subtotal": "1.8"}], "sku": "TB-1", "price": 20}],
      "tax_lines": [
        {"id": 401, "rate_code": "NL-BTW-1", "rate_id": 1, "label": "BTW", "compound": false, "tax_total": "18.90",
         "shipping_tax_total": "1.73", "rate_percent": 21},
        {"id": 402, "rate_code": "NL-BTW LAAG-2", "rate_id": 2, "label": "BTW laag", "compound": false,
         "tax_total": "1.62", "shipping_tax_total": "0.00", "rate_percent": 9}],
      "shipping_lines": [{"id": 501, "method_title": "Verzending", "method_id": "flat_rate", "instance_id": "1",
                          "total": "8.26", "total_tax": "1.73", "taxes": [{"id": 1, "total": "1.7346"}]}],
      "fee_lines": [{"id": 601, "name": "Cadeauverpakking", "tax_class": "", "tax_status": "taxable",
                     "total": "2.50", "total_tax": "0.53", "taxes": [{"id": 1, "total": "0.525", "subtotal": ""}]}],
      "coupon_lines": [{"id": 701, "code": "lente10", "discount": "12.00", "discount_tax": "2.28"}],
      "refunds": []}])",
     "processed 1 skipped 0 cursor 2026-03-02T09:30:00",
     "2026-0001 EUR paid BE excl | Theepot 2x45.00 standard; Theeboek 1x18.00 reduced; Verzending 1x8.26 standard; "
     "Cadeauverpakking 1x2.50 standard | 118.76 22.77 141.53 | standard 100.76+21.15 reduced 18.00+1.62 | "
     "141.53 2026-03-01 external",
     {}},
    {"woo_dollar_order_not_yet_paid",
     "woocommerce",
     R"([{
      "id": 2002, "number": "2002", "status": "processing", "currency": "USD", "prices_include_tax": false,
      "date_created_gmt": "2026-03-02T15:00:00", "date_modified_gmt": "2026-03-02T15:00:00", "date_paid_gmt": null,
      "total": "40.00", "total_tax": "0.00",
      "billing": {"first_name": "Ann", "last_name": "Lee", "address_1": "1 Main St", "city": "Boston",
                  "postcode": "02101", "country": "US", "email": "ann@example.com"},
      "line_items": [{"id": 311, "name": "Notitieboek", "quantity": 4, "subtotal": "40.00", "subtotal_tax": "0.00",
                      "total": "40.00", "total_tax": "0.00", "price": 10}],
      "shipping_lines": [{"id": 511, "method_title": "Gratis verzending", "method_id": "free_shipping",
                          "total": "0.00", "total_tax": "0.00"}],
      "fee_lines": [], "coupon_lines": [], "refunds": []}])",
     "processed 1 skipped 0 cursor 2026-03-02T15:00:00",
     "2026-0001 USD sent US excl | Notitieboek 4x10.00 zero | 40.00 0 40.00 | zero 40.00+0 | none",
     {}},

    // Shopify: a line without tax lines is zero-rated, discount allocations come off, the
    // shipping line is a line of its own.
    {"shopify_taxes_excluded_discount_and_shipping",
     "shopify",
     R"({"orders": [{
      "id": 450789469, "order_number": 1001, "name": "#1001", "email": "bob@example.com",
      "created_at": "2026-03-03T10:00:00+01:00", "updated_at": "2026-03-03T10:05:00+01:00",
      "processed_at": "2026-03-03T10:00:05+01:00", "cancelled_at": null, "closed_at": null,
      "financial_status": "paid", "fulfillment_status": null, "currency": "EUR", "presentment_currency": "EUR",
      "taxes_included": false, "total_line_items_price": "125.00", "total_discounts": "10.00",
      "subtotal_price": "115.00", "total_tax": "20.36", "total_price": "142.31",
      "discount_codes": [{"code": "THEE10", "amount": "10.00", "type": "fixed_amount"}],
      "discount_applications": [{"target_type": "line_item", "type": "discount_code", "value": "10.0",
                                 "value_type": "fixed_amount", "allocation_method": "across",
                                 "target_selection": "entitled", "code": "THEE10"}],
      "customer": {"id": 207119551, "email": "bob@example.com", "first_name": "Bob", "last_name": "Jansen"},
      "billing_address": {"first_name": "Bob", "last_name": "Jansen", "address1": "Stationsweg 4", "city": "Utrecht",
                          "zip": "3511 AA", "country": "Netherlands", "country_code": "NL"},
      "line_items": [
        {"id": 466157049, "title": "Theepot", "quantity": 2, "price": "50.00", "sku": "TP-1", "taxable": true,
         "total_discount": "0.00",
         "tax_lines": [{"title": "BTW", "price": "18.90", "rate": 0.21}],
         "discount_allocations": [{"amount": "10.00", "discount_application_index": 0,
                                   "amount_set": {"shop_money": {"amount": "10.00", "currency_code": "EUR"}}}]},
        {"id": 518995019, "title": "Cadeaubon", "quantity": 1, "price": "25.00", "sku": "CB-25", "taxable": false,
         "total_discount": "0.00", "tax_lines": [], "discount_allocations": []}],
      "shipping_lines": [{"id": 369256396, "title": "Standaard verzending", "code": "Standard", "price": "6.95",
                          "discounted_price": "6.95", "source": "shopify",
                          "tax_lines": [{"title": "BTW", "price": "1.46", "rate": 0.21}],
                          "discount_allocations": []}],
      "refunds": []}]})",
     "processed 1 skipped 0 cursor 2026-03-03T10:05:00+01:00",
     "2026-0001 EUR paid NL excl | Theepot 2x45.00 standard; Cadeaubon 1x25.00 zero; Standaard verzending 1x6.95 "
     "standard | 121.95 20.36 142.31 | standard 96.95+20.36 zero 25.00+0 | 142.31 2026-03-03 external",
     {}},
    {"shopify_taxes_included",
     "shopify",
     R"({"orders": [{
      "id": 450789470, "order_number": 1002, "email": "eva@example.com",
      "created_at": "2026-03-04T09:00:00+01:00", "updated_at": "2026-03-04T09:01:00+01:00",
      "processed_at": "2026-03-04T09:00:02+01:00", "cancelled_at": null, "financial_status": "paid",
      "currency": "EUR", "taxes_included": true, "total_line_items_price": "142.80", "total_discounts": "12.10",
      "subtotal_price": "130.70", "total_tax": "21.56", "total_price": "135.65",
      "customer": {"id": 207119552, "email": "eva@example.com", "first_name": "Eva", "last_name": "Bakker"},
      "billing_address": {"address1": "Markt 1", "city": "Gouda", "zip": "2801 JG", "country_code": "NL"},
      "line_items": [
        {"id": 466157050, "title": "Theepot", "quantity": 2, "price": "60.50", "taxable": true,
         "tax_lines": [{"title": "BTW", "price": "18.90", "rate": 0.21}],
         "discount_allocations": [{"amount": "12.10", "discount_application_index": 0}]},
        {"id": 466157051, "title": "Theeboek", "quantity": 1, "price": "21.80", "taxable": true,
         "tax_lines": [{"title": "BTW laag", "price": "1.80", "rate": 0.09}], "discount_allocations": []}],
      "shipping_lines": [{"id": 369256397, "title": "PostNL", "price": "4.95", "discounted_price": "4.95",
                          "tax_lines": [{"title": "BTW", "price": "0.86", "rate": 0.21}], "discount_allocations": []}],
      "refunds": []}]})",
     "processed 1 skipped 0 cursor 2026-03-04T09:01:00+01:00",
     "2026-0001 EUR paid NL incl | Theepot 2x54.45 standard; Theeboek 1x21.80 reduced; PostNL 1x4.95 standard | "
     "114.09 21.56 135.65 | standard 94.09+19.76 reduced 20.00+1.80 | 135.65 2026-03-04 external",
     {}},
    // Cancelled, refunded and voided orders leave nothing to invoice; a partly refunded one is
    // paid in full, and its refund is the user's credit note to make.
    {"shopify_cancelled_refunded_voided_and_partly_refunded",
     "shopify",
     R"({"orders": [
      {"id": 1011, "order_number": 1011, "email": "a@example.com", "created_at": "2026-03-05T09:00:00+01:00",
       "updated_at": "2026-03-05T12:00:00+01:00", "cancelled_at": "2026-03-05T12:00:00+01:00",
       "cancel_reason": "customer", "financial_status": "pending", "currency": "EUR", "taxes_included": true,
       "total_price": "60.50", "total_tax": "10.50",
       "line_items": [{"title": "Theepot", "quantity": 1, "price": "60.50", "tax_lines": [{"rate": 0.21}]}]},
      {"id": 1012, "order_number": 1012, "email": "b@example.com", "created_at": "2026-03-05T10:00:00+01:00",
       "updated_at": "2026-03-05T13:00:00+01:00", "cancelled_at": null, "financial_status": "refunded",
       "currency": "EUR", "taxes_included": true, "total_price": "60.50", "total_tax": "10.50",
       "line_items": [{"title": "Theepot", "quantity": 1, "price": "60.50", "tax_lines": [{"rate": 0.21}]}]},
      {"id": 1013, "order_number": 1013, "email": "c@example.com", "created_at": "2026-03-05T11:00:00+01:00",
       "updated_at": "2026-03-05T14:00:00+01:00", "cancelled_at": null, "financial_status": "voided",
       "currency": "EUR", "taxes_included": true, "total_price": "60.50", "total_tax": "10.50",
       "line_items": [{"title": "Theepot", "quantity": 1, "price": "60.50", "tax_lines": [{"rate": 0.21}]}]},
      {"id": 1014, "order_number": 1014, "email": "d@example.com", "created_at": "2026-03-05T12:00:00+01:00",
       "updated_at": "2026-03-06T10:00:00+01:00", "processed_at": "2026-03-05T12:00:01+01:00",
       "cancelled_at": null, "financial_status": "partially_refunded", "currency": "EUR", "taxes_included": true,
       "total_price": "60.50", "total_tax": "10.50",
       "customer": {"email": "d@example.com", "first_name": "Dirk", "last_name": "Smit"},
       "billing_address": {"country_code": "NL"},
       "line_items": [{"title": "Theepot", "quantity": 1, "price": "60.50",
                       "tax_lines": [{"title": "BTW", "price": "10.50", "rate": 0.21}], "discount_allocations": []}],
       "refunds": [{"id": 509562969, "created_at": "2026-03-06T10:00:00+01:00", "note": "kapotte deksel",
                    "transactions": [{"kind": "refund", "amount": "10.00", "status": "success"}]}]}]})",
     "processed 1 skipped 3 cursor 2026-03-06T10:00:00+01:00",
     "2026-0001 EUR paid NL incl | Theepot 1x60.50 standard | 50.00 10.50 60.50 | standard 50.00+10.50 | "
     "60.50 2026-03-05 external",
     {}},

    // Mollie: the money kept is the amount less what was refunded and charged back.
    {"mollie_refunded_in_full",
     "mollie",
     R"({"count": 1, "_embedded": {"payments": [{
      "resource": "payment", "id": "tr_WDqYK6vllg", "mode": "live", "createdAt": "2026-03-05T09:00:00+00:00",
      "amount": {"value": "121.00", "currency": "EUR"}, "description": "Factuur 2026-0001", "method": "ideal",
      "metadata": {"invoice_number": "2026-0001"}, "status": "paid", "paidAt": "2026-03-05T09:01:30+00:00",
      "amountRefunded": {"value": "121.00", "currency": "EUR"}, "amountRemaining": {"value": "0.00", "currency": "EUR"},
      "locale": "nl_NL", "profileId": "pfl_QkEhN94Ba", "sequenceType": "oneoff",
      "redirectUrl": "https://winkel.example/bedankt"}]}, "_links": {"next": null}})",
     "processed 0 skipped 1 cursor -",
     kOpenInvoices,
     {"warning mollie sync: tr_WDqYK6vllg overgeslagen: error.payment.invalid_amount"}},
    {"mollie_refunded_in_part",
     "mollie",
     R"({"count": 1, "_embedded": {"payments": [{
      "resource": "payment", "id": "tr_7UhSN1zuXS", "mode": "live", "createdAt": "2026-03-05T09:00:00+00:00",
      "amount": {"value": "121.00", "currency": "EUR"}, "description": "Factuur 2026-0001", "method": "ideal",
      "metadata": {"invoice_number": "2026-0001"}, "status": "paid", "paidAt": "2026-03-05T09:01:30+00:00",
      "amountRefunded": {"value": "21.00", "currency": "EUR"},
      "amountRemaining": {"value": "100.00", "currency": "EUR"}}]}})",
     "processed 1 skipped 0 cursor -",
     "2026-0001 EUR partially_paid NL excl | Consult 1x100.00 standard | 100.00 21.00 121.00 | standard 100.00+21.00 "
     "| 100.00 2026-03-05 mollie\n"
     "2026-0002 JPY sent NL excl | Theeset 1x5000 zero | 5000 0 5000 | zero 5000+0 | none",
     {}},
    {"mollie_charged_back",
     "mollie",
     R"({"count": 1, "_embedded": {"payments": [{
      "resource": "payment", "id": "tr_44aKxzEbr8", "mode": "live", "createdAt": "2026-03-05T09:00:00+00:00",
      "amount": {"value": "121.00", "currency": "EUR"}, "description": "Factuur 2026-0001", "method": "creditcard",
      "status": "paid", "paidAt": "2026-03-05T09:01:30+00:00",
      "amountRefunded": {"value": "0.00", "currency": "EUR"}, "amountRemaining": {"value": "0.00", "currency": "EUR"},
      "amountChargedBack": {"value": "121.00", "currency": "EUR"}}]}})",
     "processed 0 skipped 1 cursor -",
     kOpenInvoices,
     {"warning mollie sync: tr_44aKxzEbr8 overgeslagen: error.payment.invalid_amount"}},
    {"mollie_pounds_on_a_euro_invoice",
     "mollie",
     R"({"count": 1, "_embedded": {"payments": [{
      "resource": "payment", "id": "tr_Pq3aT2mRx0", "mode": "live", "createdAt": "2026-03-05T09:00:00+00:00",
      "amount": {"value": "121.00", "currency": "GBP"}, "description": "Factuur 2026-0001", "method": "creditcard",
      "metadata": {"invoice_number": "2026-0001"}, "status": "paid", "paidAt": "2026-03-05T09:01:30+00:00",
      "amountRefunded": {"value": "0.00", "currency": "GBP"}}]}})",
     "processed 0 skipped 1 cursor -",
     kOpenInvoices,
     {"warning mollie sync: tr_Pq3aT2mRx0 overgeslagen: error.payment.currency_mismatch"}},

    // Stripe: amounts in minor units; a charge that was only authorised is passed over.
    {"stripe_uncaptured",
     "stripe",
     R"({"object": "list", "url": "/v1/charges", "has_more": false, "data": [{
      "id": "ch_3OuncaptD1", "object": "charge", "amount": 12100, "amount_captured": 0, "amount_refunded": 0,
      "captured": false, "currency": "eur", "paid": true, "refunded": false, "status": "succeeded",
      "created": 1772701200, "description": "Invoice 2026-0001", "metadata": {"invoice_number": "2026-0001"},
      "payment_intent": "pi_3OuncaptD1", "livemode": true}]})",
     "processed 0 skipped 0 cursor -",
     kOpenInvoices,
     {}},
    {"stripe_partly_refunded",
     "stripe",
     R"({"object": "list", "url": "/v1/charges", "has_more": false, "data": [{
      "id": "ch_3OpartRf2", "object": "charge", "amount": 12100, "amount_captured": 12100, "amount_refunded": 2100,
      "captured": true, "currency": "eur", "paid": true, "refunded": false, "status": "succeeded",
      "created": 1772807400, "description": "Invoice 2026-0001", "metadata": {"invoice_number": "2026-0001"},
      "livemode": true}]})",
     "processed 1 skipped 0 cursor -",
     "2026-0001 EUR partially_paid NL excl | Consult 1x100.00 standard | 100.00 21.00 121.00 | standard 100.00+21.00 "
     "| 100.00 2026-03-06 stripe\n"
     "2026-0002 JPY sent NL excl | Theeset 1x5000 zero | 5000 0 5000 | zero 5000+0 | none",
     {}},
    {"stripe_dollars_on_a_euro_invoice",
     "stripe",
     R"({"object": "list", "has_more": false, "data": [{
      "id": "ch_3OdollarU3", "object": "charge", "amount": 12100, "amount_captured": 12100, "amount_refunded": 0,
      "captured": true, "currency": "usd", "paid": true, "refunded": false, "status": "succeeded",
      "created": 1772807400, "metadata": {"invoice_number": "2026-0001"}}]})",
     "processed 0 skipped 1 cursor -",
     kOpenInvoices,
     {"warning stripe sync: ch_3OdollarU3 overgeslagen: error.payment.currency_mismatch"}},
    {"stripe_yen_in_whole_units",
     "stripe",
     R"({"object": "list", "has_more": false, "data": [{
      "id": "ch_3OyenJpy4", "object": "charge", "amount": 5000, "amount_captured": 5000, "amount_refunded": 0,
      "captured": true, "currency": "jpy", "paid": true, "refunded": false, "status": "succeeded",
      "created": 1772871300, "description": "Invoice 2026-0002"}]})",
     "processed 1 skipped 0 cursor -",
     "2026-0001 EUR sent NL excl | Consult 1x100.00 standard | 100.00 21.00 121.00 | standard 100.00+21.00 | none\n"
     "2026-0002 JPY paid NL excl | Theeset 1x5000 zero | 5000 0 5000 | zero 5000+0 | 5000 2026-03-07 stripe",
     {}},
};

// Joins a server of our own to a fake provider and holds the helpers that turn stored invoices
// into the text of a case. The helpers go through the HTTP routes rather than the storage layer,
// so what is compared is what a client of the API would see.
class ProviderBookings : public ::testing::TestWithParam<BookingCase> {
 protected:
  // The status is checked with EXPECT because gtest's ASSERT needs a function that returns void.
  // After a wrong status the body is still returned, and the failure above it names the path.
  json get(const std::string& path) const {
    const auto reply = call(server, "GET", path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    return reply.json;
  }
  // The session is empty, which the single-user server accepts. The result is the id of what was
  // created, or an empty text when the answer has no id; the caller that finalizes an invoice
  // ignores it.
  std::string post(const std::string& path, const json& body) const {
    const auto reply = call(server, "POST", path, "", body.dump());
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    // value() needs a JSON object and throws on another kind of body, so a route whose answer is
    // an array or is not JSON cannot be called through this helper.
    return reply.json.value("id", "");
  }
  // The line comes by value because it is completed here: the caller gives description, price and
  // VAT treatment, and the number and a quantity of 1 are added. That makes the unit price the net
  // amount of the whole invoice.
  void finalized_invoice(const std::string& relation, const char* currency, json line) const {
    line["line_nr"] = 1;
    line["quantity"] = "1";
    // The lines are wrapped with json::array so that the single line is sent as a list with one
    // element.
    const std::string id = post("/api/v1/invoices", {{"relation_id", relation},
                                                     {"issue_date", "2026-03-01"},
                                                     {"currency", currency},
                                                     {"lines", json::array({line})}});
    // Finalizing turns the draft into an open invoice with a number, which the payment cases refer
    // to. The order of the calls therefore decides which invoice is 2026-0001 and which is
    // 2026-0002.
    post("/api/v1/invoices/" + id + "/finalize", json::object());
  }

  // "number currency status country excl|incl | lines | net vat gross | bands | payments"
  std::string invoice_line(const json& item) const {
    // The list item supplies the invoice and its lines, but the payments come from the detail
    // route and the country from the relation, so each invoice costs two more requests.
    const json& invoice = item["invoice"];
    const json detail = get("/api/v1/invoices/" + invoice["id"].get<std::string>());
    const json relation = get("/api/v1/relations/" + invoice["relation_id"].get<std::string>());
    std::string text = invoice["number"].get<std::string>() + " " + invoice["currency"].get<std::string>() + " " +
                       invoice["status"].get<std::string>() + " " + relation["country"].get<std::string>() +
                       (invoice["prices_include_vat"].get<bool>() ? " incl |" : " excl |");
    // The first line follows the bar after a space, later ones after a semicolon, which gives "|
    // Theepot 2x45.00 standard; Theeboek 1x18.00 reduced".
    const char* between = " ";
    for (const json& line : invoice["lines"]) {
      text += between + line["description"].get<std::string>() + " " + line["quantity"].get<std::string>() + "x" +
              line["unit_price"].get<std::string>() + " " + line["vat"].get<std::string>();
      between = "; ";
    }
    // Amounts are joined as the API writes them and never parsed, so their notation is tested too:
    // a dollar order without VAT reads "40.00 0 40.00", and yen show no decimals, as in "5000 0
    // 5000".
    const json& totals = detail["totals"];
    text += " | " + totals["net"].get<std::string>() + " " + totals["vat"].get<std::string>() + " " +
            totals["gross"].get<std::string>() + " |";
    // Bands stay in the order of the answer, and each is written as net+vat. A case with two rates
    // reads "standard 94.09+19.76 reduced 20.00+1.80", whose nets add up to the 114.09 before it.
    for (const json& band : totals["by_treatment"]) {
      text += " " + band["treatment"].get<std::string>() + " " + band["net"].get<std::string>() + "+" +
              band["vat"].get<std::string>();
    }
    text += " |";
    // An explicit word for no payments, so that an unpaid invoice is an expectation in the text
    // and not just an empty end of the line.
    if (detail["payments"].empty()) text += " none";
    // The method tells where the money came from: "external" for an order the shop reports as
    // paid, "mollie" or "stripe" for a payment provider. A Mollie payment of 121.00 with 21.00
    // refunded appears as "100.00 2026-03-05 mollie".
    for (const json& payment : detail["payments"]) {
      text += " " + payment["amount"].get<std::string>() + " " + payment["paid_on"].get<std::string>() + " " +
              payment["method"].get<std::string>();
    }
    return text;
  }

  // Single-user mode spares the helpers a session. The clock is fixed on 10 March 2026, later than
  // the dates in the cases, so a payment dated by the clock instead of by the provider would show
  // in the text.
  testing::TestServer server{
      build_router(),
      {.single_user = true, .clock = std::make_shared<core::FixedClock>(year_month_day(year{2026}, March, day{10}))}};
  // Its url() goes into the integration's configuration, which is how the sync route ends up here
  // and not at the real provider.
  test::FakeHttp provider;
};

// The order that `reference` ("WooCommerce #2001", "Shopify #1001") names in a shop's answer.
const json* order_named(const json& answer, const std::string& reference) {
  // WooCommerce answers with a bare array and Shopify with an object that holds "orders"; the
  // shape alone tells the two apart, here and in the lines below.
  const json& orders = answer.is_array() ? answer : answer["orders"];
  for (const json& order : orders) {
    const json& number = answer.is_array() ? order["number"] : order["order_number"];
    // WooCommerce sends the number as a string and Shopify as an integer. dump() would put quotes
    // around a string, so it is used for the integer only: 1001 becomes "1001".
    const std::string shown = number.is_string() ? number.get<std::string>() : number.dump();
    // The pointer leads into the caller's answer, which must live as long as the pointer is used.
    if (reference == (answer.is_array() ? "WooCommerce #" : "Shopify #") + shown) return &order;
  }
  return nullptr;
}

// Within a cent per line of the shop's own figure.
void expect_near(const std::string& ours, const std::string& shops, std::size_t lines, const char* what) {
  // Decimals keep the comparison exact where floating point could tip a gap of precisely one cent.
  // Both texts must be valid numbers, since the parsed results are used without a check.
  const core::Decimal gap = (*core::Decimal::parse(ours) - *core::Decimal::parse(shops)).abs();
  // The allowance grows with the number of lines because each line may be rounded once. Four lines
  // allow 0.04, and the WooCommerce order with 141.53 against 141.54 uses 0.01 of it.
  EXPECT_TRUE(gap <= core::Decimal::from_parts(static_cast<__int128>(lines), 2))
      << what << " " << ours << " against the shop's " << shops << " over " << lines << " lines";
}

// Runs one case in a fixed order: seed the open invoices if needed, create the integration, set
// the fake's answer, sync once, then compare counts, cursor, log and invoices.
TEST_P(ProviderBookings, BookWhatTheProviderMeans) {
  const BookingCase& c = GetParam();
  const bool shop = std::string(c.provider) == "woocommerce" || std::string(c.provider) == "shopify";
  // A payment needs an invoice to land on, so these are made first. For a shop the company stays
  // empty, and the invoice of its first booked order becomes 2026-0001.
  if (!shop) {
    const std::string relation = post("/api/v1/relations", {{"name", "Klant"}});
    // Must match kOpenInvoices, in this order: the euro invoice is 2026-0001 with a gross of
    // 121.00, the yen invoice 2026-0002 with 5000. The provider answers refer to these numbers.
    finalized_invoice(relation, "EUR", {{"description", "Consult"}, {"unit_price", "100.00"}, {"vat", "standard"}});
    finalized_invoice(relation, "JPY", {{"description", "Theeset"}, {"unit_price", "5000"}, {"vat", "zero"}});
  }
  // Shops and payment providers take the address of the fake under different keys. mark_paid is
  // set for shops; the paid orders in the table then carry a payment, while the WooCommerce order
  // without a payment date stays open.
  const json config =
      shop ? json{{"base_url", provider.url()}, {"mark_paid", true}} : json{{"api_base", provider.url()}};
  const std::string id =
      post("/api/v1/integrations",
           {{"provider", c.provider}, {"name", c.name}, {"config", config}, {"credentials", {{"api_key", "k"}}}});
  // The same answer goes out whatever path, query or key is sent, so the cases test how an answer
  // is read and not how it is requested. The handler holds a reference to the case, which is valid
  // for the whole test.
  provider.set_handler(
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(c.answer, "application/json"); });

  // Started after the setup, so that the lines compared below are those of the sync and not of
  // creating the integration.
  storage::testing::LogCapture log(core::kConnectorLog);
  const auto reply = call(server, "POST", "/api/v1/integrations/" + id + "/sync");
  // A run that skips a payment still answers 200; the skip shows in the counts and the log. An
  // error here ends the test, since there would be no counts to read.
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The counts come from the answer, but the cursor is read from the database, because what
  // matters is what the next run would find. One integration exists, so the query gives one row.
  EXPECT_EQ("processed " + reply.json["processed"].dump() + " skipped " + reply.json["skipped"].dump() + " cursor " +
                testing::integration::rows(server, "SELECT coalesce(last_cursor, '-') FROM integrations"),
            c.run);
  EXPECT_EQ(log.lines(), c.logged);

  json items = get("/api/v1/invoices")["items"];
  // The expected text goes by number, whatever order the list route uses. Comparing as text is
  // enough, as the numbers have the same width: 2026-0001 comes before 2026-0002.
  std::sort(items.begin(), items.end(),
            [](const json& a, const json& b) { return a["invoice"]["number"] < b["invoice"]["number"]; });
  std::string invoices;
  const json answer = json::parse(c.answer);
  for (const json& item : items) {
    // The line break goes between invoices and not after the last, as the expected texts are
    // written.
    if (!invoices.empty()) invoices += "\n";
    invoices += invoice_line(item);
    // The comparison below needs an order with totals of its own, which a payment provider's
    // answer does not have.
    if (!shop) continue;
    const json* order = order_named(answer, item["invoice"]["reference"].get<std::string>());
    // An invoice whose reference leads to no order in the answer ends the test here, before the
    // pointer is used.
    ASSERT_NE(order, nullptr);
    const std::size_t lines = item["invoice"]["lines"].size();
    // Shopify calls the order's total total_price and WooCommerce calls it total, while both use
    // total_tax for the VAT.
    const json& total = order->contains("total_price") ? (*order)["total_price"] : (*order)["total"];
    // These totals come from the list route and those in the text from the detail route, so both
    // are tested.
    expect_near(item["totals"]["gross"].get<std::string>(), total.get<std::string>(), lines, "gross");
    expect_near(item["totals"]["vat"].get<std::string>(), (*order)["total_tax"].get<std::string>(), lines, "vat");
  }
  // Compared after the loop in one piece, so that too few or too many invoices fail the case and
  // the message shows all of them.
  EXPECT_EQ(invoices, c.invoices);
}

// The last function gives each case its own name instead of an index, so one can be run alone, for
// example Cases/ProviderBookings.BookWhatTheProviderMeans/stripe_uncaptured. gtest requires these
// names to be unique and without spaces or dashes, which a new row in the table must respect.
INSTANTIATE_TEST_SUITE_P(Cases, ProviderBookings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::api
