// Public links to numbered documents. A share token (64 lower-case hex digits, no expiry)
// is the only credential of the public routes: the company is always the one stored with the
// share, never one the request names. What the public sees of a document is the view below,
// its PDF, the acceptance of a quote and (service/payment_links.hpp) a payment page.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/secrets.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "service/render.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The document's token, made on its first share and the same ever after; two first shares
// at once answer the one stored token. Refuses NotFound "Invoice" and, for a document
// without a number, "error.share.not_finalized" (any kind and status may be shared). Throws
// ApiError::storage.
std::string share_document(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                           const std::string& id);

struct SharedDocument {
  std::string company_id;
  domain::Invoice document;
};

// The company and document of a token taken exactly as given (no trimming, no case folding).
// NotFound "Share" for an unknown token, NotFound "Invoice" when its document is gone.
// Throws ApiError::storage.
SharedDocument find_share(const storage::Pool& pool, const std::string& token);

struct PublicLine {
  std::string description;
  bool is_text = false;
  core::Decimal net;  // 0 for a text line
  std::string quantity;
  std::string unit_price;
  domain::VatTreatment vat = domain::VatTreatment::standard;
};

// The letterhead: a setting that is blank (the company's own blank row included) is none.
struct PublicLetterhead {
  std::optional<std::string> accent;
  std::optional<std::string> address;
  std::optional<std::string> email;
  std::optional<std::string> iban;
  std::string name;  // "" when the company has no row
  std::optional<std::string> postcode_city;
  std::optional<std::string> vat;
};

struct PublicDocumentView {
  bool can_accept = false;  // a quote in status sent
  bool can_pay = false;     // a payable invoice with money open and a provider chosen
  PublicLetterhead company;
  std::optional<std::string> customer;  // the relation's name
  core::Decimal discount;
  std::optional<std::string> discount_pct;
  std::optional<std::chrono::year_month_day> due_date;
  core::Decimal gross;
  std::chrono::year_month_day issue_date;
  domain::DocKind kind = domain::DocKind::invoice;
  std::vector<PublicLine> lines;
  core::Decimal net;
  std::optional<std::string> number;
  core::Decimal open;  // gross - paid, negative when overpaid
  core::Decimal paid;
  std::optional<std::string> reference;
  domain::InvoiceStatus status = domain::InvoiceStatus::draft;
  core::Decimal vat;
};

// What the customer sees of the token's document. Reads only. Throws find_share's refusals,
// the totals' refusal of a line that does not compute, ApiError::storage.
PublicDocumentView view_shared_document(const storage::Pool& pool, const std::string& token);

// The token's document and its PDF, drawn for the share's company; any kind and status.
// Throws find_share's refusals and render_document_pdf's.
DocumentFile shared_document_pdf(const storage::Pool& pool, const core::SecretKey& key, const std::string& token);

// Moves the token's quote from sent to accepted, once: of two accepts at once one succeeds
// and the other is refused. Refuses find_share's errors, "error.share.not_a_quote", then
// "error.share.not_acceptable" for any status but sent. Writes nothing else.
void accept_shared_quote(const storage::Pool& pool, const std::string& token);

}  // namespace kestrune::service
