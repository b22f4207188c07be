// The vrel template of a document kind or of the reminder letter: the company's own asset
// when it holds one that is strict JSON, else the standard template. Never fails.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "domain/enums.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// Asset "invoice_template", "quote_template", "order_template" or "credit_note_template" of
// the company itself (no fallback to "default"). Strict JSON: one value, only spaces, tabs
// and line ends around it, UTF-8, no byte-order mark. A failed read counts as no asset.
nlohmann::json load_vrel_template(const storage::Pool& pool, const std::string& company_id, domain::DocKind kind);
// The same for asset "dunning_template" and the standard letter.
nlohmann::json load_dunning_template(const storage::Pool& pool, const std::string& company_id);

}  // namespace kestrune::service
