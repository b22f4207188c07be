// Bodies of the integration interface, pushed by web shops and tills. They carry no
// `company_id` (the API key names the company; such a member is unknown and skipped).
// Amounts and quantities are strings kept as text; the free-text members `SaleBody.kind`,
// `CatalogBody.kind` and `PosTxBody.vat` take any string, the intake decides what it means.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

// Defaults of missing quantities and prices.
inline std::string default_quantity() { return "1"; }
inline std::string default_zero() { return "0"; }

// Who a sale is for; which of relation_id, external_ref and name must be given is the
// intake's decision, so the empty object reads.
struct CustomerRef {
  std::optional<std::string> relation_id;
  std::optional<std::string> external_ref;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> vat;  // VAT number
  std::optional<std::string> iban;

  bool operator==(const CustomerRef&) const = default;
};

// A line of a sale: unlike a document line it has no number and may leave out quantity,
// price and VAT treatment.
struct LineBody {
  LineType line_type = LineType::item;
  std::string description;
  std::string quantity = default_quantity();  // decimal text
  std::optional<std::string> unit;
  std::string unit_price = default_zero();  // decimal text
  VatTreatment vat = VatTreatment::standard;
  std::optional<std::string> discount_pct;  // decimal text

  bool operator==(const LineBody&) const = default;
};

struct SaleBody {
  std::string external_ref;         // the shop's id of the sale; makes intake idempotent
  std::optional<std::string> kind;  // exactly "order" makes an order, anything else an invoice
  CustomerRef customer;
  std::optional<std::string> reference;
  std::optional<std::string> issue_date;  // "%Y-%m-%d" by convention, not checked here
  std::optional<std::string> due_date;
  bool prices_include_vat = false;
  std::vector<LineBody> lines;
  bool finalize = true;
  bool paid = false;   // the intake records the payment
  bool email = false;  // e-mail the document to the customer

  bool operator==(const SaleBody&) const = default;
};

// Turning an order into an invoice; the empty object reads.
struct InvoiceOrderBody {
  bool paid = false;
  bool email = false;

  bool operator==(const InvoiceOrderBody&) const = default;
};

// A customer from a shop. `vat` is the VAT number (the relation calls it tax_ident).
struct RelationBody {
  std::string external_ref;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> contact;
  std::optional<std::string> telephone;
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> vat;
  std::optional<std::string> iban;
  std::optional<std::string> segment;

  bool operator==(const RelationBody&) const = default;
};

// A catalog item from a shop. The flag is `price_includes_vat`, singular as on a catalog
// item, where sales and till days say `prices_include_vat`.
struct CatalogBody {
  std::string external_ref;
  std::string description;
  std::optional<std::string> kind;  // free text, not the item-kind word
  std::optional<std::string> unit;
  std::string unit_price = default_zero();  // decimal text
  VatTreatment vat = VatTreatment::standard;
  bool price_includes_vat = false;

  bool operator==(const CatalogBody&) const = default;
};

// One till transaction.
struct PosTxBody {
  std::string register_;  // JSON member "register" (a C++ keyword)
  std::string external_ref;
  std::string description;
  std::string quantity = default_quantity();  // decimal text
  std::string unit_price = default_zero();    // decimal text
  std::optional<std::string> vat;             // treatment word as free text; blank means standard
  std::optional<std::string> business_day;    // "%Y-%m-%d" by convention, not checked here

  bool operator==(const PosTxBody&) const = default;
};

// Closing a till's day. Till prices include VAT unless said otherwise.
struct PosCloseBody {
  std::string register_;  // JSON member "register"
  std::optional<std::string> business_day;
  bool prices_include_vat = true;

  bool operator==(const PosCloseBody&) const = default;
};

inline auto record_table(std::type_identity<CustomerRef>) {
  using C = CustomerRef;
  return core::record<C>("CustomerRef", core::optional_field("relation_id", &C::relation_id),
                         core::optional_field("external_ref", &C::external_ref), core::optional_field("name", &C::name),
                         core::optional_field("email", &C::email), core::optional_field("street", &C::street),
                         core::optional_field("postal_code", &C::postal_code), core::optional_field("city", &C::city),
                         core::optional_field("vat", &C::vat), core::optional_field("iban", &C::iban));
}

inline auto record_table(std::type_identity<LineBody>) {
  using L = LineBody;
  return core::record<L>(
      "LineBody", core::defaulted("line_type", &L::line_type, LineType::item),
      core::required("description", &L::description), core::defaulted("quantity", &L::quantity, default_quantity()),
      core::optional_field("unit", &L::unit), core::defaulted("unit_price", &L::unit_price, default_zero()),
      core::defaulted("vat", &L::vat, VatTreatment::standard), core::optional_field("discount_pct", &L::discount_pct));
}

inline auto record_table(std::type_identity<SaleBody>) {
  using S = SaleBody;
  return core::record<S>(
      "SaleBody", core::required("external_ref", &S::external_ref), core::optional_field("kind", &S::kind),
      core::required("customer", &S::customer), core::optional_field("reference", &S::reference),
      core::optional_field("issue_date", &S::issue_date), core::optional_field("due_date", &S::due_date),
      core::defaulted("prices_include_vat", &S::prices_include_vat, false), core::required("lines", &S::lines),
      core::defaulted("finalize", &S::finalize, true), core::defaulted("paid", &S::paid, false),
      core::defaulted("email", &S::email, false));
}

inline auto record_table(std::type_identity<InvoiceOrderBody>) {
  using B = InvoiceOrderBody;
  return core::record<B>("InvoiceOrderBody", core::defaulted("paid", &B::paid, false),
                         core::defaulted("email", &B::email, false));
}

inline auto record_table(std::type_identity<RelationBody>) {
  using R = RelationBody;
  return core::record<R>("RelationBody", core::required("external_ref", &R::external_ref),
                         core::required("name", &R::name), core::optional_field("email", &R::email),
                         core::optional_field("contact", &R::contact), core::optional_field("telephone", &R::telephone),
                         core::optional_field("street", &R::street),
                         core::optional_field("postal_code", &R::postal_code), core::optional_field("city", &R::city),
                         core::optional_field("country", &R::country), core::optional_field("vat", &R::vat),
                         core::optional_field("iban", &R::iban), core::optional_field("segment", &R::segment));
}

inline auto record_table(std::type_identity<CatalogBody>) {
  using C = CatalogBody;
  return core::record<C>("CatalogBody", core::required("external_ref", &C::external_ref),
                         core::required("description", &C::description), core::optional_field("kind", &C::kind),
                         core::optional_field("unit", &C::unit),
                         core::defaulted("unit_price", &C::unit_price, default_zero()),
                         core::defaulted("vat", &C::vat, VatTreatment::standard),
                         core::defaulted("price_includes_vat", &C::price_includes_vat, false));
}

inline auto record_table(std::type_identity<PosTxBody>) {
  using P = PosTxBody;
  return core::record<P>(
      "PosTxBody", core::required("register", &P::register_), core::required("external_ref", &P::external_ref),
      core::required("description", &P::description), core::defaulted("quantity", &P::quantity, default_quantity()),
      core::defaulted("unit_price", &P::unit_price, default_zero()), core::optional_field("vat", &P::vat),
      core::optional_field("business_day", &P::business_day));
}

inline auto record_table(std::type_identity<PosCloseBody>) {
  using P = PosCloseBody;
  return core::record<P>("PosCloseBody", core::required("register", &P::register_),
                         core::optional_field("business_day", &P::business_day),
                         core::defaulted("prices_include_vat", &P::prices_include_vat, true));
}

}  // namespace kestrune::domain
