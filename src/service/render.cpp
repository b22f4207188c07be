/*
 * A stored document is turned into a PDF or a filled engine document here. The render context,
 * with names, addresses and totals, is loaded first; then either the built-in view model is filled
 * and drawn in the company's style, or template, data and engine access are gathered and sent to
 * the engine. Downloads load the document first and render from that same copy. The page style and
 * the engine access are also open to other callers, so they depend on the company alone and not on
 * a document.
 */
#include "service/render.hpp"

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/vrel.hpp"
#include "domain/decimal_field.hpp"
#include "domain/display.hpp"
#include "domain/totals.hpp"
#include "render/document_pdf.hpp"
#include "render/vrel_data.hpp"
#include "service/documents.hpp"
#include "service/render_context.hpp"
#include "service/settings.hpp"
#include "service/vrel_templates.hpp"
#include "storage/company_assets.hpp"

namespace kestrune::service {

namespace {

// Shared by the engine's PDF and the vrel download, so both are filled from the same data.
nlohmann::json engine_data(const domain::Invoice& document, const RenderContext& context) {
  return render::build_vrel_document_data(document, context.totals, context.relation_name, context.relation_address,
                                          context.company_iban);
}

// The result points into the given optional and copies nothing, so it may be used only while that
// string lives unchanged. Passing a temporary that outlives the call's expression would leave it
// dangling.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The unit price as shown: the amount rules' reading of the text, 0 when it does not read.
core::Decimal shown_price(const std::string& text) {
  try {
    return domain::parse_decimal_field(text, "error.invoice.invalid_price");
  } catch (const core::ApiError&) {
    return core::Decimal();
  }
}

// The number of the invoice a credit note was made from; none for any other document, for a
// source that is gone or no invoice, and while the invoice is a draft without a number.
std::optional<std::string> credited_invoice(const storage::Pool& pool, const std::string& company_id,
                                            const domain::Invoice& document) {
  // Checked before any lookup, so other kinds of document cost no extra read.
  if (document.kind != domain::DocKind::credit_note || !document.source_id) return std::nullopt;
  const auto source = get_document(pool, company_id, *document.source_id);
  if (!source || source->kind != domain::DocKind::invoice) return std::nullopt;
  return source->number;
}

std::string builtin_pdf(const storage::Pool& pool, const std::string& company_id, const domain::Invoice& document,
                        const RenderContext& context) {
  render::DocumentView view_model;
  for (const domain::InvoiceLine& line : document.lines) {
    // Computed per line with the document's price mode and OSS country, the same inputs for each
    // line; an error here is not caught and ends the rendering.
    const domain::LineAmounts amounts =
        domain::line_amounts(line, document.prices_include_vat, view(document.oss_country));
    view_model.lines.push_back({line.description, line.quantity, line.unit, shown_price(line.unit_price),
                                domain::vat_label(line.vat, view(document.oss_country)), amounts.net, line.line_type});
    // One item line with reverse-charged VAT is enough to set the flag for the whole document;
    // lines of other types do not count, whatever VAT treatment they carry.
    if (line.line_type == domain::LineType::item && line.vat == domain::VatTreatment::reverse) {
      view_model.reverse_charge = true;
    }
  }
  view_model.lang = context.lang;
  view_model.kind = document.kind;
  // A document without a number is printed as "CONCEPT", whereas a credited invoice without one is
  // simply left out below.
  view_model.number = document.number.value_or("CONCEPT");
  view_model.issue_date = core::format_date(document.issue_date);
  if (document.due_date) view_model.due_date = core::format_date(*document.due_date);
  view_model.reference = document.reference;
  view_model.credited_invoice = credited_invoice(pool, company_id, document);
  view_model.currency = document.currency;
  view_model.company_name = context.company_name;
  view_model.company_lines = context.company_lines;
  view_model.relation_name = context.relation_name;
  view_model.relation_lines = context.relation_lines;
  view_model.net = context.totals.net;
  view_model.vat = context.totals.vat;
  // Split from the totals already in the context, so the breakdown and the VAT total rest on one
  // calculation.
  view_model.vat_by_rate = domain::vat_by_rate(document, context.totals);
  view_model.gross = context.totals.gross;
  try {
    const core::Decimal discount = domain::document_discount_amount(document);
    // Zero or negative leaves the field unset, so a discount of 0.00 is not passed on as an
    // amount.
    if (discount.is_positive()) view_model.discount = discount;
  } catch (const core::ApiError&) {
    // The totals above already judged the discount; without an amount the PDF shows none.
  }
  // The label follows the percentage text and not the amount, so it can be set while the amount is
  // not. The text is trimmed but not reformatted: " 10 " gives "Korting (10%)".
  if (document.discount_pct && !core::trim_white_space(*document.discount_pct).empty()) {
    view_model.discount_label = "Korting (" + std::string(core::trim_white_space(*document.discount_pct)) + "%)";
  }
  view_model.kor = service::read_setting(pool, company_id, "kor", "false") == "true";
  view_model.paid = document.status == domain::InvoiceStatus::paid;

  return render::write_document_pdf(view_model, load_pdf_style(pool, company_id));
}

}  // namespace

render::PdfStyle load_pdf_style(const storage::Pool& pool, const std::string& company_id) {
  render::PdfStyle style;
  style.layout = render::parse_pdf_layout(service::read_setting(pool, company_id, "pdf_layout", "modern"));
  style.accent = render::parse_accent_color(service::read_setting(pool, company_id, "pdf_accent_color", "#2563EB"));
  const std::string footer = service::read_setting(pool, company_id, "pdf_footer", "");
  // The blank test trims, but the footer itself is kept as stored, with its white space.
  if (!core::trim_white_space(footer).empty()) style.footer = footer;
  // Without a logo asset the style's logo stays unset; otherwise type and bytes are moved out of
  // the asset, which is not used again.
  if (auto logo = service::read_company_asset(pool, company_id, "logo")) {
    style.logo = render::PdfLogo{std::move(logo->mime), std::move(logo->data)};
  }
  return style;
}

EngineAccess engine_access(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id) {
  return {service::read_setting_checked(pool, company_id, "vrel_url", "http://127.0.0.1:8787"),
          service::read_credential_setting(pool, key, company_id, "vrel_api_token")};
}

std::string render_document_pdf(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                const domain::Invoice& document) {
  // Loaded before the renderer is chosen, because both roads need it; amounts that do not add up
  // are therefore refused before the engine is contacted.
  const RenderContext context = load_render_context(pool, company_id, document);
  if (service::read_setting(pool, company_id, "pdf_renderer", "builtin") != "vrel") {
    return builtin_pdf(pool, company_id, document, context);
  }
  const nlohmann::json tmpl = load_vrel_template(pool, company_id, document.kind);
  const nlohmann::json data = engine_data(document, context);
  const EngineAccess engine = engine_access(pool, key, company_id);
  return deliver::render_vrel_pdf(engine.url, engine.token, tmpl, data);
}

DocumentFile pdf_download(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                          const std::string& id) {
  // The document goes into the result first with empty bytes, and the next step renders from that
  // stored copy, so the caller gets the bytes together with exactly the document they show.
  DocumentFile file{require_document(pool, company_id, id), {}};
  file.bytes = render_document_pdf(pool, key, company_id, file.document);
  return file;
}

DocumentFile vrel_download(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                           const std::string& id) {
  DocumentFile file{require_document(pool, company_id, id), {}};
  const RenderContext context = load_render_context(pool, company_id, file.document);
  const nlohmann::json tmpl = load_vrel_template(pool, company_id, file.document.kind);
  const nlohmann::json data = engine_data(file.document, context);
  const EngineAccess engine = engine_access(pool, key, company_id);
  // Template, data and access are gathered as for an engine PDF; only this last call differs,
  // asking for the filled document instead of the drawn one.
  file.bytes = deliver::fill_vrel_document(engine.url, engine.token, tmpl, data);
  return file;
}

}  // namespace kestrune::service
