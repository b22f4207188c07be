// The ZIP archive of invoice and credit-note PDFs with an index, for passing a period's
// documents to an accountant. Built in a private temporary directory, one PDF at a time, so
// that a long selection is never held in memory; nothing is written to the database.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "domain/records/export.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

// More ids than this in one request are refused before anything is read or rendered.
inline constexpr std::size_t kMaxZipIds = 1000;

struct ZipExport {
  std::string file_name;  // "facturen-YYYYMMDD.zip" after today's local date
  // The finished archive, open for reading at its start; its file is already removed, so it
  // goes when the stream is closed.
  std::shared_ptr<std::ifstream> archive;
  std::uint64_t size = 0;
};

// The listed ids in order (unknown ones skipped), or without ids every invoice and credit
// note of the company whose issue date text lies within the bounds, newest first; of those
// only numbered invoices and credit notes. One DEFLATE entry per document, named after its
// number (characters other than letters, digits and "-" as "_", then "_" until unique, then
// ".pdf"), dated 1980-01-01, then "index.csv". "error.export.nothing" when nothing is left; the
// first PDF that cannot be rendered ends the export with its refusal; ApiError::storage when
// the archive cannot be built. "error.export.too_many_ids" for more than kMaxZipIds ids.
// `stopped` is asked before each document: true ends the export with
// "error.export.cancelled" (the client has gone), leaving no file behind.
ZipExport export_invoices_zip(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                              const domain::ZipBody& body, const std::function<bool()>& stopped = {});

// The entry name of a document number, before ".pdf" and before making it unique.
std::string zip_entry_stem(const std::string& number);

}  // namespace kestrune::service
