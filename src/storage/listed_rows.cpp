/*
 * Builds payment and API key records from the current row of a statement, finding columns by name.
 */
#include "storage/listed_rows.hpp"

#include "storage/row.hpp"

namespace kestrune::storage {

Payment payment_from_row(const SQLite::Statement& row) {
  return {row::text(row, "id"), row::text(row, "amount"), row::text(row, "paid_on"), row::text(row, "method"),
          row::optional_text(row, "reference")};
}

ApiKeyInfo api_key_info_from_row(const SQLite::Statement& row) {
  // Values follow the declared order of the members; two swapped texts would still compile.
  return {row::text(row, "id"),         row::text(row, "name"),
          row::text(row, "prefix"),     row::text(row, "created_at"),
          row::optional_text(row, "last_used_at"), row::flag(row, "revoked")};
}

}  // namespace kestrune::storage
