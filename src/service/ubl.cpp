#include "service/ubl.hpp"

#include "core/api_error.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/http_client.hpp"
#include "domain/decimal_field.hpp"
#include "domain/totals.hpp"
#include "domain/vat.hpp"
#include "service/documents.hpp"
#include "service/relations.hpp"
#include "storage/company_store.hpp"
#include "storage/external_refs.hpp"
#include "storage/relation_store.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

using core::Decimal;
using domain::VatTreatment;

namespace {

constexpr const char* kPeppolRefType = "peppol";

std::optional<std::string> present(const std::optional<std::string>& value) {
  if (!value || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}
std::optional<std::string> present(const std::string& value) { return present(std::optional<std::string>(value)); }

// Receivers match VAT numbers without the blanks and dots people type; none is left out
// rather than written empty.
std::optional<std::string> compact_vat(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string compact = domain::compact_vat_number(*value);
  if (compact.empty()) return std::nullopt;
  return compact;
}

std::string category_code(VatTreatment treatment) {
  switch (treatment) {
    case VatTreatment::standard:
    case VatTreatment::reduced: return "S";
    case VatTreatment::zero: return "Z";
    case VatTreatment::exempt: return "E";
    case VatTreatment::reverse: return "AE";
  }
  return "S";
}

// The net price of one unit: after the line discount, VAT taken out when prices include it,
// so that quantity times price gives the line's net amount.
Decimal unit_net_price(const domain::InvoiceLine& line, bool prices_include_vat, const std::optional<Decimal>& rate) {
  const Decimal hundred = Decimal::from_int(100);
  Decimal price = domain::parse_decimal_field(line.unit_price, "error.invoice.invalid_price");
  try {
    if (line.discount_pct) {
      const Decimal discount = domain::parse_decimal_field(*line.discount_pct, "error.invoice.invalid_discount");
      price = price * (hundred - discount) / hundred;
    }
    if (prices_include_vat && rate && rate->is_positive()) price = price * hundred / (hundred + *rate);
  } catch (const std::overflow_error&) {
    throw core::ApiError::validation("error.invoice.invalid_price");
  }
  return price;
}

render::UblParty supplier_party(storage::Tx& tx, const std::string& company_id) {
  render::UblParty party;
  party.name = storage::get_company_name(tx, company_id).value_or("Mijn bedrijf");
  party.country = "NL";
  party.tax_ident = compact_vat(storage::get_setting(tx, company_id, "company_vat", ""));
  party.street = present(storage::get_setting(tx, company_id, "company_address", ""));
  // Receivers want the postal zone apart; the setting keeps postcode and city in one text.
  if (const auto postcode_city = present(storage::get_setting(tx, company_id, "company_postcode_city", ""))) {
    render::PostalZoneCity split = render::split_postcode_city(*postcode_city);
    party.postal_code = std::move(split.postal_zone);
    party.city = present(split.city);
  }
  party.email = present(storage::get_setting(tx, company_id, "company_email", ""));
  party.iban = present(storage::get_setting(tx, company_id, "company_iban", ""));
  party.commerce_nr = present(storage::get_setting(tx, company_id, "company_kvk", ""));
  return party;
}

// The company's payment term; a setting that is no number of days reads as the default 30.
std::int64_t payment_term_days(storage::Tx& tx, const std::string& company_id) {
  const std::string text(core::trim_white_space(storage::get_setting(tx, company_id, "payment_term_days", "30")));
  if (text.empty() || text.size() > 5) return 30;
  std::int64_t days = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 30;
    days = days * 10 + (c - '0');
  }
  return days;
}

// One item line with its net amount.
render::UblLine ubl_line(const domain::InvoiceLine& line, bool prices_include_vat, const std::optional<Decimal>& rate,
                         const Decimal& net) {
  render::UblLine out;
  out.id = std::to_string(line.line_nr);
  out.name = line.description;
  Decimal quantity = domain::parse_decimal_field(line.quantity, "error.invoice.invalid_quantity");
  Decimal price = render::bounded_unit_price(unit_net_price(line, prices_include_vat, rate), quantity, net);
  // Receivers refuse a negative item price (a discount or trade-in line): the same line
  // amount reads as a negated quantity at the positive price.
  if (price.is_negative()) {
    quantity = -quantity;
    price = -price;
  }
  out.quantity = quantity.to_string();
  out.unit_code = render::unit_code(line.unit);
  out.tax_category = category_code(line.vat);
  out.net_amount = net;
  out.vat_percent = rate.value_or(Decimal());
  out.price = price;
  return out;
}

render::UblParty customer_party(const domain::Relation& relation) {
  render::UblParty party;
  party.name = relation.name;
  // ISO 3166 codes are capitals; a country typed " nl " is still the Netherlands.
  const std::string country = core::upper_case(core::trim_white_space(relation.country));
  party.country = country.empty() ? "NL" : country;
  party.tax_ident = compact_vat(relation.tax_ident);
  party.commerce_nr = present(relation.commerce_nr);
  party.street = present(relation.street);
  party.city = present(relation.city);
  party.postal_code = present(relation.postal_code);
  party.email = present(relation.email);
  return party;
}

}  // namespace

render::UblInvoice build_ubl_model(const storage::Pool& pool, const std::string& company_id,
                                   const domain::Invoice& document) {
  if (document.kind != domain::DocKind::invoice) throw core::ApiError::validation("error.invoice.ubl_only_invoice");

  const domain::Totals totals = domain::document_totals(document);
  // Without a due date the payment term still has to be stated when something is owed.
  const bool states_term = !document.due_date && totals.gross.is_positive();

  render::UblInvoice ubl;
  domain::DocLang lang = domain::DocLang::nl;
  bool kor = false;
  std::int64_t term_days = 0;
  {
    // One snapshot of the company, the customer and the settings the document states.
    auto tx = pool.read();
    ubl.supplier = supplier_party(tx, company_id);
    if (const auto relation = storage::get_relation(tx, company_id, document.relation_id)) {
      ubl.customer = customer_party(*relation);
      lang = relation->lang;
    }
    kor = storage::get_setting(tx, company_id, "kor", "false") == "true";
    if (states_term) term_days = payment_term_days(tx, company_id);
  }

  ubl.tax_total = totals.vat;
  ubl.tax_inclusive_total = totals.gross;

  const std::optional<std::string_view> oss =
      document.oss_country ? std::optional<std::string_view>(*document.oss_country) : std::nullopt;
  // Treatments in order of their first item line, with the lines' net before the document
  // discount.
  std::vector<std::pair<VatTreatment, Decimal>> line_nets;
  bool reverse_charge = false;
  for (const domain::InvoiceLine& line : document.lines) {
    if (line.line_type == domain::LineType::text) continue;
    const domain::LineAmounts amounts = domain::line_amounts(line, document.prices_include_vat, oss);
    ubl.lines.push_back(ubl_line(line, document.prices_include_vat, domain::vat_rate(line.vat, oss), amounts.net));
    ubl.line_extension_total += amounts.net;
    if (line.vat == VatTreatment::reverse) reverse_charge = true;

    auto group = std::find_if(line_nets.begin(), line_nets.end(), [&](const auto& g) { return g.first == line.vat; });
    if (group == line_nets.end()) {
      line_nets.emplace_back(line.vat, amounts.net);
    } else {
      group->second += amounts.net;
    }
  }

  // The subtotals are the document's own groups after the discount, so they add up to its
  // VAT; what the discount took off a group is that group's allowance.
  for (const auto& [treatment, net_before] : line_nets) {
    // Copied into the lambda: clang 14 cannot capture a structured binding.
    const auto group =
        std::find_if(totals.by_treatment.begin(), totals.by_treatment.end(),
                     [want = treatment](const domain::TreatmentTotal& t) { return t.treatment == want; });
    if (group == totals.by_treatment.end()) continue;
    const Decimal percent = domain::vat_rate(treatment, oss).value_or(Decimal());
    ubl.tax_subtotals.push_back({category_code(treatment), group->net, group->vat, percent});
    const Decimal allowance = net_before - group->net;
    if (allowance.is_positive()) {
      ubl.allowances.push_back(
          {category_code(treatment), std::string(render::kUblAllowanceReason), allowance, percent});
      ubl.allowance_total += allowance;
    }
  }

  std::vector<std::string> notes;
  if (present(document.notes)) notes.push_back(*document.notes);
  if (reverse_charge) notes.push_back(render::reverse_charge_note());
  if (kor) notes.emplace_back(render::kUblKorNote);
  if (!notes.empty()) {
    std::string joined = notes.front();
    for (std::size_t i = 1; i < notes.size(); ++i) joined += " " + notes[i];
    ubl.note = std::move(joined);
  }

  ubl.id = document.number.value_or(std::string(render::kUblDraftId));
  ubl.issue_date = core::format_date(document.issue_date);
  if (document.due_date) ubl.due_date = core::format_date(*document.due_date);
  ubl.type_code = 380;
  ubl.currency = document.currency;
  ubl.buyer_reference = present(document.reference).value_or(ubl.id);
  if (states_term) ubl.payment_terms = render::payment_terms_note(lang, term_days);
  return ubl;
}

std::string build_ubl_invoice(const storage::Pool& pool, const std::string& company_id,
                              const domain::Invoice& document) {
  return render::write_ubl_xml(build_ubl_model(pool, company_id, document));
}

UblFile ubl_download(const storage::Pool& pool, const std::string& company_id, const std::string& id) {
  UblFile file{require_document(pool, company_id, id), {}};
  file.xml = build_ubl_invoice(pool, company_id, file.document);
  return file;
}

std::optional<std::string> peppol_recipient(const domain::Relation& relation) {
  const auto keep = [](const std::string& text, bool letters) {
    std::string out;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        out += c;
      } else if (letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        out += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
      }
    }
    return out;
  };
  // The 9944 scheme is the Dutch VAT number's; a foreign one cannot address a participant
  // there, so it falls through to the chamber-of-commerce number.
  if (present(relation.tax_ident)) {
    const std::string vat = keep(*relation.tax_ident, true);
    if (vat.size() > 2 && vat.starts_with("NL")) return "9944:" + vat;
  }
  if (present(relation.commerce_nr)) {
    const std::string kvk = keep(*relation.commerce_nr, false);
    if (!kvk.empty()) return "0106:" + kvk;
  }
  return std::nullopt;
}

namespace {

// Posts the document to the access point and answers the message id its reply names, if any.
// Throws "error.peppol.unreachable" when the access point took nothing, "error.peppol.failed"
// when it refused.
std::optional<std::string> post_to_access_point(const std::string& base, const std::string& api_key,
                                                const nlohmann::json& document, const PeppolOptions& options) {
  deliver::HttpRequest request;
  request.method = "POST";
  request.url = std::string(core::strip_trailing_slashes(base)) + "/documents";
  request.headers = {{"authorization", "Bearer " + api_key}, {"content-type", "application/json"}};
  request.body = core::json_text(document);
  request.connect_timeout = std::min(request.connect_timeout, options.timeout);
  request.total_timeout = options.timeout;
  deliver::HttpResponse response;
  try {
    response = deliver::fetch(request);
  } catch (const deliver::HttpError& e) {
    // A 2xx head means the access point took the invoice, even if its reply then stalled.
    if (e.answered_status() < 200 || e.answered_status() > 299) {
      deliver::log_failed_call("Peppol-verzending", request.url, e.what());
      throw core::ApiError::validation("error.peppol.unreachable");
    }
    deliver::log_failed_call("Peppol-antwoord lezen", request.url, e.what());
    response.status = e.answered_status();
  }
  if (response.status < 200 || response.status > 299) {
    deliver::log_failed_call("Peppol-verzending", request.url, "status " + std::to_string(response.status));
    throw core::ApiError::validation("error.peppol.failed");
  }
  const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const auto member = reply.contains("id") ? reply.find("id") : reply.find("message_id");
  if (member == reply.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Records an accepted send and answers its reference: the access point's message id when it is
// a text not used before, else "sent:" and the document's id. The access point has the invoice
// already, so a failure to record is logged and the send still counts as made.
std::string record_peppol_send(const Env& env, const std::string& company_id, const std::string& document_id,
                               const std::optional<std::string>& message_id) {
  std::string reference = "sent:" + document_id;
  try {
    auto tx = env.pool.write();
    if (message_id && !message_id->empty() &&
        !storage::find_entity_by_external_ref(tx, company_id, kPeppolRefType, *message_id)) {
      reference = *message_id;
    }
    storage::insert_external_ref(tx, company_id, kPeppolRefType, reference, document_id,
                                 core::format_rfc3339(env.clock.now()));
    tx.commit();
  } catch (const std::exception& e) {
    core::log_target(core::kPeppolLog)
        ->error("Peppol send of document {} accepted but not recorded: {}", document_id, e.what());
  }
  return reference;
}

}  // namespace

nlohmann::json send_peppol(const Env& env, const std::string& company_id, const std::string& id,
                           const PeppolOptions& options) {
  const storage::Pool& pool = env.pool;
  // The settings come first: an unconfigured company is told so whatever the id.
  std::string base;
  std::string api_key;
  {
    auto tx = pool.read();
    base = storage::get_setting_checked(tx, company_id, "peppol_ap_url", "");
    if (!core::trim_white_space(base).empty()) {
      api_key = storage::get_credential_setting(tx, env.key, company_id, "peppol_api_key");
    }
  }
  if (core::trim_white_space(base).empty()) throw core::ApiError::validation("error.peppol.not_configured");

  // Sends of one document wait for each other, from the look-up of the record to its insert.
  const auto turn = env.work.peppol_sends().hold(company_id + '\x1f' + id);

  const domain::Invoice document = require_document(pool, company_id, id);
  if (document.kind != domain::DocKind::invoice || !document.number) {
    throw core::ApiError::validation("error.peppol.only_finalized_invoice");
  }
  {
    auto tx = pool.read();
    if (auto sent = storage::find_external_ref(tx, company_id, kPeppolRefType, document.id)) {
      return {{"message_id", *sent}, {"status", "already_sent"}};
    }
  }
  const auto relation = relations::get(pool, company_id, document.relation_id);
  const std::optional<std::string> recipient = relation ? peppol_recipient(*relation) : std::nullopt;
  if (!recipient) throw core::ApiError::validation("error.peppol.no_recipient");
  const std::string ubl = build_ubl_invoice(pool, company_id, document);

  const std::optional<std::string> message_id = post_to_access_point(
      base, api_key,
      {{"document_type", "invoice"}, {"number", *document.number}, {"recipient", *recipient}, {"ubl", ubl}}, options);
  const std::string reference = record_peppol_send(env, company_id, document.id, message_id);
  return {{"message_id", reference}, {"recipient", *recipient}, {"status", "sent"}};
}

}  // namespace kestrune::service
