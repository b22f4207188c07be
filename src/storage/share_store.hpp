// Public links in `document_shares`: one row per shared document, found by its token alone.
// Rows are only ever inserted; a row may outlive its document.
#pragma once

#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct ShareTarget {
  std::string company_id;
  std::string invoice_id;
};

// The document's token; none when it has no share. Throws ApiError::storage.
std::optional<std::string> find_share_token(Tx& tx, const std::string& company_id, const std::string& invoice_id);

// Stores `token` for the document unless the document has a share already (then nothing
// changes). Throws ApiError::storage.
void insert_share_unless_present(Tx& tx, const std::string& token, const std::string& company_id,
                                 const std::string& invoice_id, const std::string& created_at);

// The share of `token`, compared byte for byte; none for an unknown token. Throws
// ApiError::storage.
std::optional<ShareTarget> find_share(Tx& tx, const std::string& token);

}  // namespace kestrune::storage
