// A stored document as a PDF, drawn by the built-in layouts or by the vrel engine as the
// company's `pdf_renderer` says (exactly "vrel" for the engine; anything else built in). One
// road never stands in for the other: an engine failure is the answer.
#pragma once

#include <string>

#include "core/secrets.hpp"
#include "domain/invoice.hpp"
#include "render/pdf_canvas.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// The page style of the built-in layouts: `pdf_layout`, `pdf_accent_color`, `pdf_footer`
// (none when blank) and the company's own "logo" asset. Throws ApiError::storage when the logo
// cannot be read.
render::PdfStyle load_pdf_style(const storage::Pool& pool, const std::string& company_id);

// Where the company's vrel engine listens (`vrel_url`, default the loopback port 8787) and its
// revealed token. Throws ApiError::storage when the settings cannot be read.
struct EngineAccess {
  std::string url;
  std::string token;
};
EngineAccess engine_access(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id);

// The PDF bytes of a document the caller loaded for the company. Throws the validation key of
// a line whose amounts do not compute, the engine's "error.vrel.unreachable" or
// "error.vrel.failed", or ApiError::storage.
std::string render_document_pdf(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                                const domain::Invoice& document);

// A download: the document (NotFound "Invoice") and its bytes.
struct DocumentFile {
  domain::Invoice document;
  std::string bytes;
};
DocumentFile pdf_download(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                          const std::string& id);
// The filled vrel document from the engine, whatever renderer the company draws PDFs with.
DocumentFile vrel_download(const storage::Pool& pool, const core::SecretKey& key, const std::string& company_id,
                           const std::string& id);

}  // namespace kestrune::service
