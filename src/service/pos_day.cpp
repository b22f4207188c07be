#include "service/pos_day.hpp"

#include "core/api_error.hpp"
#include "core/time.hpp"
#include "domain/enums.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "service/integration_intake.hpp"
#include "service/relations.hpp"
#include "storage/external_refs.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::service::integration {

namespace {

constexpr const char* kRelationRefs = "relation";
constexpr const char* kDocumentRefs = "document";

std::string close_reference(const std::string& register_name, const std::string& day) {
  return "pos-close-" + register_name + "-" + day;
}

domain::Relation till_relation(const std::string& company_id, const std::string& register_name) {
  domain::Relation r;
  r.company_id = company_id;
  r.name = "Kassa " + register_name;
  r.lang = domain::DocLang::nl;
  r.country = domain::default_relation_country();
  r.segment = "consument";
  return r;
}

// The register's relation, made and claimed at its first close; none when the claim lost.
std::optional<std::string> till_relation_id(storage::Tx& tx, const core::Clock& clock, const std::string& company_id,
                                            const std::string& register_name) {
  const std::string ref = "pos-register-" + register_name;
  if (auto known = storage::find_entity_by_external_ref(tx, company_id, kRelationRefs, ref)) return *known;
  std::string id = relations::create(tx, till_relation(company_id, register_name));
  if (!storage::insert_external_ref(tx, company_id, kRelationRefs, ref, id, core::format_rfc3339(clock.now()))) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::vector<domain::InvoiceLine> pos_invoice_lines(const std::vector<storage::PosTransaction>& transactions) {
  std::vector<domain::InvoiceLine> lines;
  lines.reserve(transactions.size());
  for (const auto& t : transactions) {
    domain::InvoiceLine l;
    l.line_nr = static_cast<std::int64_t>(lines.size()) + 1;
    l.description = t.description;
    l.quantity = t.quantity;
    l.unit_price = t.unit_price;
    // The intake stores a till's VAT word unchecked; one that is none of ours (other letter
    // case, blanks, a till's own word) is sold at the standard rate, so no word blocks a close.
    l.vat = domain::from_word<domain::VatTreatment>(t.vat).value_or(domain::VatTreatment::standard);
    lines.push_back(std::move(l));
  }
  return lines;
}

bool pos_day_closed(storage::Tx& tx, const std::string& company_id, const std::string& register_name,
                    const std::string& business_day) {
  return storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs,
                                              close_reference(register_name, business_day))
      .has_value();
}

PosDayStatus pos_day_status(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                            const core::PosDayQuery& query) {
  PosDayStatus status;
  status.register_name = register_of(query.register_id);
  status.business_day = business_day_of(query.business_day, clock);
  const std::string ref = close_reference(status.register_name, status.business_day);
  auto tx = pool.read();
  if (auto id = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, ref)) {
    status.closed = sale_summary(tx, company_id, *id, ref);
    return status;
  }
  const auto open = storage::list_open_pos_transactions(tx, company_id, status.register_name, status.business_day);
  status.open_count = open.size();
  // Tills price with VAT included, whatever the close is later told: the total is what the
  // register took in. An amount that does not read leaves it at 0 rather than refusing: the
  // status only reports, and the close refuses such a line with the document's own key.
  try {
    status.open_total = domain::totals_by_treatment(pos_invoice_lines(open), true, std::nullopt).gross;
  } catch (const core::ApiError&) {
    status.open_total = core::Decimal();
  }
  return status;
}

SaleSummary close_pos_day(const Env& env, const std::string& company_id, const domain::PosCloseBody& body) {
  const std::string register_name = register_of(body.register_);
  const std::string day = business_day_of(body.business_day, env.clock);
  const std::string ref = close_reference(register_name, day);
  const std::string id = write_once(env, [&](storage::Tx& tx, DocumentEvents& events) -> std::optional<std::string> {
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, ref)) return *known;
    const auto open = storage::list_open_pos_transactions(tx, company_id, register_name, day);
    if (open.empty()) throw core::ApiError::validation("error.pos.nothing_to_close");
    const auto relation_id = till_relation_id(tx, env.clock, company_id, register_name);
    if (!relation_id) return std::nullopt;

    domain::Invoice invoice;
    invoice.company_id = company_id;
    invoice.kind = domain::DocKind::invoice;
    invoice.relation_id = *relation_id;
    // A business day is the till's text and need not be a date; it still names the day in the
    // references, and the invoice is then dated the day it is closed.
    invoice.issue_date = core::parse_date(day).value_or(env.clock.today());
    invoice.due_date = invoice.issue_date;
    invoice.currency = "EUR";
    invoice.reference = "Kassa " + register_name + " " + day;
    invoice.prices_include_vat = body.prices_include_vat;
    invoice.lines = pos_invoice_lines(open);
    invoice.id = create_document(tx, invoice);
    if (!storage::insert_external_ref(tx, company_id, kDocumentRefs, ref, invoice.id,
                                      core::format_rfc3339(env.clock.now()))) {
      return std::nullopt;
    }
    finalize_document(tx, events, company_id, invoice.id);
    // Exactly the transactions on the lines: one pushed after the list was read is not on
    // the invoice and must stay open.
    std::vector<std::string> refs;
    refs.reserve(open.size());
    for (const auto& t : open) refs.push_back(t.external_ref);
    storage::mark_pos_transactions(tx, company_id, register_name, day, refs, invoice.id);
    auto stored = storage::get_invoice(tx, company_id, invoice.id);
    if (!stored) throw core::ApiError::not_found("Invoice", invoice.id);
    pay_sale(tx, events, env.clock, company_id, *stored, ref);
    return invoice.id;
  });
  return sale_summary(env.pool, company_id, id, ref);
}

}  // namespace kestrune::service::integration
