/*
 * Stores and resolves share tokens for documents, inside the caller's transaction. One lookup goes
 * from document to token, the other from token to document. The insert does not report whether it
 * stored anything, so a caller that needs the valid token must read it back with find_share_token
 * afterwards.
 */
#include "storage/share_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "storage/sql_errors.hpp"

namespace kestrune::storage {

constexpr const char* kTokenOfDocument = "SELECT token FROM document_shares WHERE company_id = ?1 AND invoice_id = ?2";

std::optional<std::string> find_share_token(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&]() -> std::optional<std::string> {
    SQLite::Statement q(tx.db(), kTokenOfDocument);
    q.bind(1, company_id);
    q.bind(2, invoice_id);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  });
}

// The conflict target is the one-share-per-document index: a second first share of the
// same document leaves the stored token in place instead of failing.
constexpr const char* kInsertShare =
    "INSERT INTO document_shares (token, company_id, invoice_id, created_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(company_id, invoice_id) DO NOTHING";

// If "A" is stored and a second call brings "B" for the same document, "A" and its `created_at`
// remain. A clash on a constraint other than the document pair is not absorbed and raises an
// error.
void insert_share_unless_present(Tx& tx, const std::string& token, const std::string& company_id,
                                 const std::string& invoice_id, const std::string& created_at) {
  with_storage_errors([&] {
    SQLite::Statement q(tx.db(), kInsertShare);
    q.bind(1, token);
    q.bind(2, company_id);
    q.bind(3, invoice_id);
    q.bind(4, created_at);
    q.exec();
  });
}

// No company is given: the token alone selects the row, and the company comes from the result. The
// column order must match the fields of ShareTarget.
constexpr const char* kFindShare = "SELECT company_id, invoice_id FROM document_shares WHERE token = ?1";

std::optional<ShareTarget> find_share(Tx& tx, const std::string& token) {
  return with_storage_errors([&]() -> std::optional<ShareTarget> {
    SQLite::Statement q(tx.db(), kFindShare);
    q.bind(1, token);
    if (!q.executeStep()) return std::nullopt;
    return ShareTarget{q.getColumn(0).getString(), q.getColumn(1).getString()};
  });
}

}  // namespace kestrune::storage
