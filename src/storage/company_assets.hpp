// A company's files in `company_assets`, keyed by (company, name): "logo", "terms" and the
// document-engine templates. No fallback to company "default": a company without its own
// logo has none. Contents are whole byte strings, read into memory at every use.
#pragma once

#include <optional>
#include <string>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct CompanyAsset {
  std::string mime;
  std::string data;  // the file's bytes
};

// Empty when the company has no asset of that name. Throws ApiError::storage.
std::optional<CompanyAsset> get_company_asset(Tx& tx, const std::string& company_id, const std::string& name);
// Inserts or replaces the asset; returns the rows changed. Throws ApiError::storage.
int put_company_asset(Tx& tx, const std::string& company_id, const std::string& name, const std::string& mime,
                      const std::string& data);
// Returns the rows deleted (0 when there was none). Throws ApiError::storage.
int delete_company_asset(Tx& tx, const std::string& company_id, const std::string& name);

}  // namespace kestrune::storage
