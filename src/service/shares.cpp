/*
 * Gives a document a public token and lets the holder of that token view the document, fetch its
 * PDF or accept it as a quote. The token paths all pass through resolve_share, which takes the
 * company from the stored share, so every later read or change is scoped by that company. Sharing
 * and accepting run in a write transaction and end in a commit, while viewing builds its whole
 * answer inside one read transaction.
 */
#include "service/shares.hpp"

#include <string_view>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/totals.hpp"
#include "service/payment_links.hpp"
#include "storage/company_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"
#include "storage/settings_store.hpp"
#include "storage/share_store.hpp"

namespace kestrune::service {

std::string share_document(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                           const std::string& id) {
  auto tx = pool.write();
  const auto document = storage::get_invoice(tx, company_id, id);
  if (!document) throw core::ApiError::not_found("Invoice", id);
  if (!document->number) throw core::ApiError::validation("error.share.not_finalized");
  // A repeated share ends here, before a new token is drawn. Nothing has been written yet, so
  // leaving without a commit loses nothing.
  if (auto token = storage::find_share_token(tx, company_id, id)) return *token;
  // Insert unless present, then read: the stored token is the answer whoever wrote it.
  storage::insert_share_unless_present(tx, core::random_token_hex(), company_id, id, core::format_rfc3339(clock.now()));
  auto token = storage::find_share_token(tx, company_id, id);
  tx.commit();
  if (!token) throw core::ApiError::internal("share not stored");
  return *token;
}

namespace {

// Runs in the caller's transaction instead of opening its own, so accept_shared_quote can look up
// the share, check the status and change it as one unit.
SharedDocument resolve_share(storage::Tx& tx, const std::string& token) {
  const auto target = storage::find_share(tx, token);
  if (!target) throw core::ApiError::not_found("Share", token);
  auto document = storage::get_invoice(tx, target->company_id, target->invoice_id);
  if (!document) throw core::ApiError::not_found("Invoice", target->invoice_id);
  return {target->company_id, std::move(*document)};
}

// A letterhead setting as shown: blank is none, anything else exactly as stored.
std::optional<std::string> letterhead_setting(storage::Tx& tx, const std::string& company_id, const std::string& key) {
  // The empty fallback sends an unset setting down the same path as a blank one. Only the test
  // trims: "   " gives none, while " Main St 1 " comes back with its outer blanks.
  std::string value = storage::get_setting(tx, company_id, key, "");
  if (core::trim_white_space(value).empty()) return std::nullopt;
  return value;
}

}  // namespace

SharedDocument find_share(const storage::Pool& pool, const std::string& token) {
  auto tx = pool.read();
  return resolve_share(tx, token);
}

PublicDocumentView view_shared_document(const storage::Pool& pool, const std::string& token) {
  auto tx = pool.read();  // one snapshot: the amounts and flags agree with each other
  auto [company_id, document] = resolve_share(tx, token);
  PublicDocumentView view;
  view.company.name = storage::get_company_name(tx, company_id).value_or("");
  // A relation that cannot be found leaves the customer empty; the document is still shown.
  if (auto relation = storage::get_relation(tx, company_id, document.relation_id)) view.customer = relation->name;
  const auto totals = domain::document_totals(document);
  view.net = totals.net;
  view.vat = totals.vat;
  view.gross = totals.gross;
  view.discount = domain::document_discount_amount(document);
  view.paid = storage::sum_payments(tx, company_id, document.id);
  // With gross 121.00 and paid 150.00 this is -29.00. The sign is kept, and the is_positive test
  // for can_pay then rules out a payment.
  view.open = view.gross - view.paid;
  for (const auto& line : document.lines) {
    PublicLine out{line.description, line.line_type == domain::LineType::text, {}, line.quantity, line.unit_price,
                   line.vat};
    // A text line skips the calculation and keeps the zero net it was initialised with.
    if (!out.is_text) out.net = domain::line_amounts(line, document.prices_include_vat, document.oss_country).net;
    view.lines.push_back(std::move(out));
  }
  const std::string provider = storage::get_setting(tx, company_id, "payment_provider", "");
  // The provider must match exactly, so "Mollie" with a capital offers no payment. An invoice of
  // 121.00 with 121.00 paid has 0 open and offers none either.
  view.can_pay = payable_invoice(document) && view.open.is_positive() && (provider == "mollie" || provider == "stripe");
  // The same two conditions are tested again by accept_shared_quote, since the status may change
  // after this view was read.
  view.can_accept = document.kind == domain::DocKind::quote && document.status == domain::InvoiceStatus::sent;
  view.company.address = letterhead_setting(tx, company_id, "company_address");
  view.company.postcode_city = letterhead_setting(tx, company_id, "company_postcode_city");
  view.company.email = letterhead_setting(tx, company_id, "company_email");
  view.company.iban = letterhead_setting(tx, company_id, "company_iban");
  view.company.vat = letterhead_setting(tx, company_id, "company_vat");
  view.company.accent = letterhead_setting(tx, company_id, "pdf_accent_color");
  view.discount_pct = document.discount_pct;
  view.due_date = document.due_date;
  view.issue_date = document.issue_date;
  view.kind = document.kind;
  view.number = document.number;
  view.reference = document.reference;
  view.status = document.status;
  return view;
}

DocumentFile shared_document_pdf(const storage::Pool& pool, const core::SecretKey& key, const std::string& token) {
  auto shared = find_share(pool, token);
  // The document is moved into the file first, so the rendering below must read file.document;
  // shared.document is moved-from by then, while shared.company_id is untouched.
  DocumentFile file{std::move(shared.document), {}};
  file.bytes = render_document_pdf(pool, key, shared.company_id, file.document);
  return file;
}

void accept_shared_quote(const storage::Pool& pool, const std::string& token) {
  auto tx = pool.write();
  const auto shared = resolve_share(tx, token);
  if (shared.document.kind != domain::DocKind::quote) throw core::ApiError::validation("error.share.not_a_quote");
  // The change names sent as the status it expects, and a false result is refused just like a
  // wrong status read above. Either refusal throws before the commit.
  if (shared.document.status != domain::InvoiceStatus::sent ||
      !storage::change_invoice_status(tx, shared.company_id, shared.document.id, domain::DocKind::quote,
                                      domain::InvoiceStatus::sent, domain::InvoiceStatus::accepted)) {
    throw core::ApiError::validation("error.share.not_acceptable");
  }
  tx.commit();
}

}  // namespace kestrune::service
