/*
 * Mails finalized documents to the address on their relation. email_document loads the document
 * and relation, renders the PDF, composes subject, text and attachments in the relation's
 * language, and passes the message to send_email. bulk_email repeats that for each id and turns
 * refusals into result entries.
 */
#include "service/document_email.hpp"

#include "core/api_error.hpp"
#include "core/ascii.hpp"
#include "core/text.hpp"
#include "service/delivery.hpp"
#include "service/documents.hpp"
#include "service/relations.hpp"
#include "service/render.hpp"
#include "service/settings.hpp"
#include "storage/company_assets.hpp"
#include "storage/settings_store.hpp"

namespace kestrune::service {

namespace {

// `title` goes into the subject and, in lower case, into the body; `file_word` starts the
// attachment's name and so has no spaces, as in "credit-note" beside "Credit note".
struct KindWords {
  const char* title;
  const char* file_word;
};

KindWords words(domain::DocKind kind, bool english) {
  switch (kind) {
    case domain::DocKind::invoice: return english ? KindWords{"Invoice", "invoice"} : KindWords{"Factuur", "factuur"};
    case domain::DocKind::quote: return english ? KindWords{"Quote", "quote"} : KindWords{"Offerte", "offerte"};
    case domain::DocKind::order:
      return english ? KindWords{"Order", "order"} : KindWords{"Opdrachtbevestiging", "opdrachtbevestiging"};
    case domain::DocKind::credit_note:
      return english ? KindWords{"Credit note", "credit-note"} : KindWords{"Creditnota", "creditnota"};
  }
  // Reached only by a value outside the four kinds; such a document goes by the invoice words.
  return {"Factuur", "factuur"};
}

// The terms go along only when asked for exactly and the company holds its own file; a file
// that cannot be read is left off rather than stopping the message.
std::optional<deliver::DeliveryAttachment> terms_attachment(const storage::Pool& pool, const std::string& company_id) {
  if (service::read_setting(pool, company_id, "attach_terms", "false") != "true") return std::nullopt;
  try {
    auto terms = service::read_company_asset(pool, company_id, "terms");
    if (!terms) return std::nullopt;
    // The extension follows the stored MIME type: "application/pdf" gives
    // "algemene-voorwaarden.pdf", and a type without "pdf" in it gives "algemene-voorwaarden.bin".
    const bool pdf = terms->mime.find("pdf") != std::string::npos;
    return deliver::DeliveryAttachment{std::string("algemene-voorwaarden.") + (pdf ? "pdf" : "bin"), terms->mime,
                                       std::move(terms->data)};
  } catch (const core::ApiError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string email_document(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                           const std::string& company_id, const std::string& id,
                           const deliver::SmtpTransportOptions& transport) {
  const domain::Invoice document = load_finalized_document(pool, company_id, id);
  const auto relation = relations::get(pool, company_id, document.relation_id);
  // The order matters: the relation and its address are tested for presence before they are
  // dereferenced. An address of white space alone counts as none.
  if (!relation || !relation->email || core::trim_white_space(*relation->email).empty()) {
    throw core::ApiError::validation("error.delivery.no_email");
  }
  const bool english = relation->lang == domain::DocLang::en;
  const KindWords kind = words(document.kind, english);
  // Dereferenced without a test, which relies on load_finalized_document letting no draft through.
  const std::string& number = *document.number;

  // Rendered before the message is composed, so a document that cannot be rendered sends nothing.
  std::string pdf = render_document_pdf(pool, key, company_id, document);

  deliver::DeliveryMessage message;
  message.recipient_name = relation->name;
  message.recipient_email = relation->email;
  message.subject = std::string(kind.title) + " " + number;
  // The title stands inside a sentence in the body. For invoice 2024-0012 in Dutch the subject is
  // "Factuur 2024-0012", the text says "Hierbij factuur 2024-0012 als bijlage." and the file is
  // "factuur-2024-0012.pdf".
  const std::string title = core::ascii_lower(kind.title);
  message.body =
      english ? "Dear " + relation->name + ",\n\nPlease find " + title + " " + number + " attached.\n\nKind regards"
              : "Beste " + relation->name + ",\n\nHierbij " + title + " " + number +
                    " als bijlage.\n\nMet vriendelijke groet";
  message.attachments.push_back(
      {std::string(kind.file_word) + "-" + number + ".pdf", "application/pdf", std::move(pdf)});
  if (auto terms = terms_attachment(pool, company_id)) message.attachments.push_back(std::move(*terms));
  message.reference = number;
  message.channel = deliver::DeliveryChannel::Email;

  send_email(pool, key, clock, company_id, message, transport);
  return *relation->email;
}

nlohmann::json bulk_email(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                          const std::string& company_id, const std::vector<std::string>& ids,
                          const deliver::SmtpTransportOptions& transport) {
  nlohmann::json results = nlohmann::json::array();
  int sent = 0;
  // Ids are taken as given, so one that occurs twice is mailed twice.
  for (const std::string& id : ids) {
    try {
      const std::string to = email_document(pool, key, clock, company_id, id, transport);
      ++sent;
      results.push_back({{"id", id}, {"status", "sent"}, {"to", to}});
    } catch (const core::ApiError& e) {
      // Only validation and access refusals show their own key, and a missing document gets the
      // general not-found key. Anything else, such as a storage failure, stays "error.internal",
      // so its details do not reach the answer.
      std::string error_key = "error.internal";
      if (e.kind() == core::ApiError::Kind::NotFound) error_key = "error.not_found";
      if (e.kind() == core::ApiError::Kind::Validation || e.kind() == core::ApiError::Kind::AccessDenied) {
        error_key = e.error_key();
      }
      results.push_back({{"error_key", error_key}, {"id", id}, {"status", "error"}});
    }
  }
  // With three ids of which one relation has no address, `sent` is 2, `total` is 3 and `results`
  // has three entries in the order of `ids`.
  return {{"results", std::move(results)}, {"sent", sent}, {"total", ids.size()}};
}

}  // namespace kestrune::service
