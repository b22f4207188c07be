// Building the UBL e-invoice of a stored invoice, and sending it once to the company's Peppol
// access point.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "domain/relation.hpp"
#include "render/ubl.hpp"
#include "service/env.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The model of `document` (loaded by the caller) for the company: supplier from the company
// name and settings, customer from the relation (absent when it does not exist), VAT
// subtotals from the document's totals per treatment, the document discount as one
// allowance per subtotal it reduces, notes (the document's, reverse charge, KOR). Country
// codes are written trimmed in capitals and VAT numbers compacted; a line with a negative
// unit price is written as a negated quantity at the positive price. Refuses
// any kind but invoice with "error.invoice.ubl_only_invoice" and passes on the totals'
// validation keys; a draft is written with the id "CONCEPT". Throws ApiError::storage.
render::UblInvoice build_ubl_model(const storage::Pool& pool, const std::string& company_id,
                                   const domain::Invoice& document);
// write_ubl_xml of build_ubl_model.
std::string build_ubl_invoice(const storage::Pool& pool, const std::string& company_id,
                              const domain::Invoice& document);

// The UBL download: the document of the company (NotFound "Invoice") and its UBL text.
struct UblFile {
  domain::Invoice document;
  std::string xml;
};
UblFile ubl_download(const storage::Pool& pool, const std::string& company_id, const std::string& id);

// The Peppol participant of a relation: "9944:" and the Dutch VAT number (letters and digits
// kept, upper-cased), else "0106:" and the digits of the chamber-of-commerce number, else none.
std::optional<std::string> peppol_recipient(const domain::Relation& relation);

struct PeppolOptions {
  // One bound on the whole exchange with the access point.
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

// Sends a finalized invoice to the access point of `peppol_ap_url` and records it under the
// external-reference type "peppol"; a recorded invoice answers "already_sent" without a
// request. Sends of one document are serialised in this process, so two requests at once
// deliver it once. Answers {"message_id", "recipient", "status": "sent"} or
// {"message_id", "status": "already_sent"}. Refusals (Validation): "error.peppol.not_configured",
// "error.peppol.only_finalized_invoice", "error.peppol.no_recipient", "error.peppol.unreachable",
// "error.peppol.failed"; NotFound "Invoice"; ApiError::storage before the send.
nlohmann::json send_peppol(const Env& env, const std::string& company_id, const std::string& id,
                           const PeppolOptions& options = {});

}  // namespace kestrune::service
