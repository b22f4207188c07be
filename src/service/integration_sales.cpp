/*
 * Makes one document per pushed reference and answers with its summary. Selling and converting an
 * order share a shape: a callback given to write_once looks the reference up first, then creates,
 * claims, finalizes and pays inside the one transaction it receives, and hands back a Taken, or
 * none when a claim lost. What must not happen under the write lock, the e-mail and the summary
 * read, follows once write_once has returned.
 */
#include "service/integration_sales.hpp"

#include <optional>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "service/derived_documents.hpp"
#include "service/document_email.hpp"
#include "service/documents.hpp"
#include "service/finalize.hpp"
#include "service/integration_intake.hpp"
#include "service/relations.hpp"
#include "storage/external_refs.hpp"
#include "storage/invoice_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service::integration {

namespace {

// Same entity type as the relation intake claims under, so a sale can name a customer that was
// pushed earlier as a relation. The two constants must stay equal.
constexpr const char* kRelationRefs = "relation";
constexpr const char* kDocumentRefs = "document";

// What a write round settled: the document to answer, the reference to answer it under, and
// whether this call made it (only then is it e-mailed).
struct Taken {
  std::string id;
  // Can differ from the reference pushed: converting order "A17" answers under "A17#invoice", but
  // under "A17" when that sale already was an invoice.
  std::string external_ref;
  bool made = false;
};

bool given(const std::optional<std::string>& text) { return text && !core::trim_white_space(*text).empty(); }

bool claim(storage::Tx& tx, const core::Clock& clock, const std::string& company_id, const char* entity_type,
           const std::string& reference, const std::string& id) {
  return storage::insert_external_ref(tx, company_id, entity_type, reference, id, core::format_rfc3339(clock.now()));
}

// The relation of a new sale, or none when a claim of the customer's reference lost.
std::optional<std::string> resolve_customer(storage::Tx& tx, const core::Clock& clock, const std::string& company_id,
                                            const domain::CustomerRef& customer) {
  // The relation id wins over the customer's reference, and that over a bare name. The id is
  // looked up as sent, untrimmed, and a reference sent along with it is not claimed.
  if (given(customer.relation_id)) {
    if (!storage::relation_exists(tx, company_id, *customer.relation_id)) {
      throw core::ApiError::not_found("Relation", *customer.relation_id);
    }
    return *customer.relation_id;
  }
  if (given(customer.external_ref)) {
    const std::string ref(core::trim_white_space(*customer.external_ref));
    // A known customer is used as stored; name and address in the sale do not update it, and the
    // name may be missing.
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, kRelationRefs, ref)) return *known;
    if (!given(customer.name)) throw core::ApiError::validation("error.integration.customer_required");
    std::string id = relations::create(tx, relation_from_customer(company_id, customer));
    // The relation was already created in this transaction, so a lost claim has to surface as
    // none; returning the id would tie the sale to a relation the reference does not lead to.
    if (!claim(tx, clock, company_id, kRelationRefs, ref, id)) return std::nullopt;
    return id;
  }
  // Nothing is claimed here, so a later sale with the same bare name arrives at this line again
  // instead of finding this relation by reference.
  if (given(customer.name)) return relations::create(tx, relation_from_customer(company_id, customer));
  throw core::ApiError::validation("error.integration.customer_required");
}

domain::Invoice sale_document(const std::string& company_id, const std::string& relation_id,
                              const domain::SaleBody& body, const core::Clock& clock) {
  domain::Invoice d;
  d.company_id = company_id;
  d.kind = body.kind == "order" ? domain::DocKind::order : domain::DocKind::invoice;
  d.relation_id = relation_id;
  // Dates that do not read are not refused: the sale is dated today and has no due date.
  const auto issue = body.issue_date ? core::parse_date(*body.issue_date) : std::nullopt;
  d.issue_date = issue.value_or(clock.today());
  d.due_date = body.due_date ? core::parse_date(*body.due_date) : std::nullopt;
  d.currency = "EUR";
  d.reference = body.reference;
  d.prices_include_vat = body.prices_include_vat;
  d.lines = sale_invoice_lines(body.lines);
  return d;
}

// The e-mail's outcome is not the caller's concern: the document stands either way.
void email_quietly(const Env& env, const std::string& company_id, const std::string& id) {
  // The document is committed by now; an ApiError let through would tell the pusher that an
  // existing sale failed.
  try {
    email_document(env.pool, env.key, env.clock, company_id, id);
  } catch (const core::ApiError&) {
  }
}

}  // namespace

domain::Relation relation_from_customer(const std::string& company_id, const domain::CustomerRef& customer) {
  domain::Relation r;
  r.company_id = company_id;
  r.name = customer.name.value_or("");
  r.email = customer.email;
  r.tax_ident = customer.vat;
  r.lang = domain::DocLang::nl;
  r.street = customer.street.value_or("");
  r.postal_code = customer.postal_code.value_or("");
  r.city = customer.city.value_or("");
  r.country = domain::default_relation_country();
  r.iban = customer.iban;
  r.segment = domain::default_relation_segment();
  return r;
}

std::vector<domain::InvoiceLine> sale_invoice_lines(const std::vector<domain::LineBody>& lines) {
  std::vector<domain::InvoiceLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    domain::InvoiceLine l;
    // Read before the push_back, while the size still counts the earlier lines: 0 + 1 for the
    // first line, 2 + 1 for the third.
    l.line_nr = static_cast<std::int64_t>(out.size()) + 1;
    l.line_type = line.line_type;
    l.description = line.description;
    l.quantity = line.quantity;
    l.unit = line.unit;
    l.unit_price = line.unit_price;
    l.vat = line.vat;
    l.discount_pct = line.discount_pct;
    out.push_back(std::move(l));
  }
  return out;
}

SaleSummary ingest_sale(const Env& env, const std::string& company_id, const domain::SaleBody& body) {
  const std::string ref = reference_of(body.external_ref);
  const Taken taken = write_once(env, [&](storage::Tx& tx, DocumentEvents& events) -> std::optional<Taken> {
    // A known sale is answered as it stands: a repeated push never completes missing steps.
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, ref)) {
      return Taken{*known, ref, false};
    }
    // Checked after the lookup, so a repeated push without lines still gets its summary.
    if (body.lines.empty()) throw core::ApiError::validation("error.invoice.no_lines");
    const auto relation_id = resolve_customer(tx, env.clock, company_id, body.customer);
    if (!relation_id) return std::nullopt;
    const std::string id = create_document(tx, sale_document(company_id, *relation_id, body, env.clock));
    if (!claim(tx, env.clock, company_id, kDocumentRefs, ref, id)) return std::nullopt;
    // Payment and e-mail each imply finalizing: with `finalize` false and `email` true the
    // document is finalized all the same.
    if (body.finalize || body.paid || body.email) finalize_document(tx, events, company_id, id);
    // An order is never paid here; `paid` on it only finalizes it.
    if (body.paid && body.kind != "order") {
      // Read back from the store because finalizing ran by id; the payment works on the document
      // as it stands after that step.
      auto document = storage::get_invoice(tx, company_id, id);
      if (!document) throw core::ApiError::not_found("Invoice", id);
      pay_sale(tx, events, env.clock, company_id, *document, ref);
    }
    return Taken{id, ref, true};
  });
  // `made` is false for a repeated push, which therefore sends no second e-mail.
  if (taken.made && body.email) email_quietly(env, company_id, taken.id);
  return sale_summary(env.pool, company_id, taken.id, taken.external_ref);
}

SaleSummary get_sale(const storage::Pool& pool, const std::string& company_id, const std::string& external_ref) {
  const std::string ref(core::trim_white_space(external_ref));
  // Lookup and summary share one read transaction, so both see the same state. A blank reference
  // is not refused as such, merely looked up as empty text.
  auto tx = pool.read();
  auto id = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, ref);
  if (!id) throw core::ApiError::not_found("Sale", external_ref);
  return sale_summary(tx, company_id, *id, ref);
}

SaleSummary invoice_sale(const Env& env, const std::string& company_id, const std::string& external_ref,
                         const domain::InvoiceOrderBody& body) {
  const std::string sale_ref(core::trim_white_space(external_ref));
  // Derived from the order's reference, so "A17" keeps naming the order and "A17#invoice" names
  // the invoice; get_sale can find either.
  const std::string invoice_ref = sale_ref + "#invoice";
  const Taken taken = write_once(env, [&](storage::Tx& tx, DocumentEvents& events) -> std::optional<Taken> {
    // Must precede the order lookup: a converted order is still registered under its own
    // reference, and starting there would convert it a second time.
    if (auto known = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, invoice_ref)) {
      return Taken{*known, invoice_ref, false};
    }
    auto order_id = storage::find_entity_by_external_ref(tx, company_id, kDocumentRefs, sale_ref);
    if (!order_id) throw core::ApiError::not_found("Order", sale_ref);
    auto order = storage::get_invoice(tx, company_id, *order_id);
    if (!order) throw core::ApiError::not_found("Order", *order_id);
    // The sale was pushed as an invoice, so there is nothing to convert. With `made` false, the
    // body's `paid` and `email` have no effect on it.
    if (order->kind == domain::DocKind::invoice) return Taken{order->id, sale_ref, false};

    // Claimed before finalizing, in one transaction with it: the finalized event names the
    // invoice reference, and a failure anywhere leaves no invoice for a retry to duplicate.
    const std::string id = convert_document(tx, company_id, order->id, domain::DocKind::invoice);
    if (!claim(tx, env.clock, company_id, kDocumentRefs, invoice_ref, id)) return std::nullopt;
    finalize_document(tx, events, company_id, id);
    if (body.paid) {
      auto invoice = storage::get_invoice(tx, company_id, id);
      if (!invoice) throw core::ApiError::not_found("Invoice", id);
      pay_sale(tx, events, env.clock, company_id, *invoice, invoice_ref);
    }
    return Taken{id, invoice_ref, true};
  });
  if (taken.made && body.email) email_quietly(env, company_id, taken.id);
  return sale_summary(env.pool, company_id, taken.id, taken.external_ref);
}

}  // namespace kestrune::service::integration
