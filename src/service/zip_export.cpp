/*
 * Collects a company's numbered invoices and credit notes, renders each as a PDF and packs them
 * with a CSV index into a ZIP file. for_each_document hands one document at a time to the callback
 * in export_invoices_zip, which names the entry, adds the PDF and appends the index row. FileZip
 * parks the entries as files in a TempDir and compresses them only in finish(). The caller
 * receives an open stream on the result, and the directory is removed on the way out, after
 * success and failure alike.
 */
#include "service/zip_export.hpp"

#include <zip.h>

#include <filesystem>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/api_error.hpp"
#include "core/csv.hpp"
#include "core/native_file.hpp"
#include "core/query.hpp"
#include "core/system_text.hpp"
#include "core/time.hpp"
#include "domain/reports.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "service/relations.hpp"
#include "service/render.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::service {

namespace {

using domain::DocKind;
using domain::Invoice;

bool exported_kind(DocKind kind) { return kind == DocKind::invoice || kind == DocKind::credit_note; }

// Calls `visit` with each document to export, in order. Documents are read one at a time, so
// that only one document's lines are held and a stop takes effect between documents.
void for_each_document(const storage::Pool& pool, const std::string& company_id, const domain::ZipBody& body,
                       const std::function<void(const Invoice&)>& visit) {
  // Applied to the headers and again to each full document: ids from the request never went
  // through the header scan, and a listed document is read later in a separate call.
  const auto exported = [](const Invoice& d) { return d.number && exported_kind(d.kind); };
  // A period: the ids from the headers alone, in list order.
  std::vector<std::string> listed;
  if (body.ids.empty()) {
    // The transaction ends with this block, so it is not held open while the listed documents are
    // rendered.
    auto tx = pool.read();
    storage::for_each_invoice_header(tx, company_id, std::nullopt, std::nullopt, [&](Invoice& header) {
      if (!exported(header)) return;
      // The bounds are compared as text, as the user typed them.
      const std::string date = core::format_date(header.issue_date);
      // Both bounds are inclusive: a date whose text equals `from` or `to` stays in.
      if (body.from && date < *body.from) return;
      if (body.to && date > *body.to) return;
      listed.push_back(std::move(header.id));
    });
  }
  // An id given twice in the request is visited twice; the second PDF then gets a longer name.
  for (const std::string& id : body.ids.empty() ? listed : body.ids) {
    const auto document = get_document(pool, company_id, id);
    if (document && exported(*document)) visit(*document);
  }
}

// Names are only for the index; without the listing it shows relation ids.
domain::RelationNames names_or_none(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  return relations::names_or_none(tx, company_id);
}

// Builds the message while the archive still exists: the error text belongs to the handle, which
// ~FileZip discards as the exception unwinds.
[[noreturn]] void zip_failure(zip_t* archive, const char* step) {
  throw core::ApiError::storage(std::string("ZIP archive ") + step + ": " + zip_strerror(archive));
}

namespace fs = std::filesystem;

// A directory of our own under the system's temporary directory, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::error_code ec;
    path_ = core::create_temporary_directory(fs::temp_directory_path(), "kestrune-zip-", ec);
    if (ec) throw core::ApiError::storage("ZIP archive: no temporary directory");
  }
  ~TempDir() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Two copies would own the same directory, and the first one destroyed would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An archive written to a file; each entry's bytes wait in a file of their own beside it
// until the archive is finished, when they are compressed into it one by one.
class FileZip {
 public:
  explicit FileZip(const TempDir& dir) : dir_(dir.path()), file_(dir_ / "archive.zip") {
    int error = 0;
    // ZIP_EXCL makes an existing file an error, so the archive always starts empty.
    archive_ = zip_open(core::path_text(file_).c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (archive_ == nullptr) {
      // There is no handle to ask for the error text, so the code is wrapped in a temporary error
      // object. The text is copied before zip_error_fini releases it.
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      const std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw core::ApiError::storage("ZIP archive could not be started: " + text);
    }
  }
  ~FileZip() {
    // Still set when finish() was not reached or failed; discarding drops the pending entries
    // without writing the archive.
    if (archive_ != nullptr) zip_discard(archive_);
  }
  FileZip(const FileZip&) = delete;
  FileZip& operator=(const FileZip&) = delete;

  void add(const std::string& name, const std::string& data) {
    // Part files are numbered "entry-0", "entry-1" and so on, so the entry name plays no part in
    // the path on disk.
    const fs::path part = dir_ / ("entry-" + std::to_string(entries_++));
    {
      std::ofstream out(part, std::ios::binary);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      // A stream keeps its failed state, so this one check also catches a failed open or write.
      if (!out.flush()) throw core::ApiError::storage("ZIP archive: entry could not be written");
    }
    // Refers to the whole file, from offset 0 to its end (-1). libzip reads it only when the
    // archive is closed, so the part file has to stay until finish().
    zip_source_t* entry = zip_source_file(archive_, core::path_text(part).c_str(), 0, -1);
    if (entry == nullptr) zip_failure(archive_, "entry");
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only on success; after a failure it is still ours to
      // free.
      zip_source_free(entry);
      zip_failure(archive_, "entry");
    }
    // A DOS date packs the years since 1980, the month and the day: (0 << 9) | (1 << 5) | 1 gives
    // 33.
    const auto at = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00, the earliest DOS time; no permissions.
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, at, 0, (0 << 9) | (1 << 5) | 1, 0) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_DOS, 0) != 0) {
      zip_failure(archive_, "entry settings");
    }
  }

  // The finished archive, open for reading; the directory may go once this returns.
  std::pair<std::shared_ptr<std::ifstream>, std::uint64_t> finish() {
    // Here the part files are read and compressed. Success frees the handle, hence the reset to
    // null below; after a failure it stays valid, for zip_failure to read and the destructor to
    // discard.
    if (zip_close(archive_) != 0) zip_failure(archive_, "finish");
    archive_ = nullptr;
    auto in = std::make_shared<std::ifstream>(file_, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(file_, ec);
    if (!*in || ec) throw core::ApiError::storage("ZIP archive could not be read back");
    return {std::move(in), size};
  }

 private:
  // Must stay declared before `file_`, whose initialiser uses it.
  fs::path dir_;
  fs::path file_;
  zip_t* archive_ = nullptr;
  std::size_t entries_ = 0;
};

}  // namespace

// Walks the number by code point and copies a kept character with all its bytes, so accented
// letters survive whole. "A/12 b" becomes "A_12_b".
std::string zip_entry_stem(const std::string& number) {
  std::string stem;
  const auto* bytes = reinterpret_cast<const uint8_t*>(number.data());
  const auto length = static_cast<int32_t>(number.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past the character; an ill-formed sequence gives a negative `c` and so ends up as
    // "_".
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && (c == '-' || u_isalnum(c))) {
      stem.append(number, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      stem += '_';
    }
  }
  return stem;
}

ZipExport export_invoices_zip(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                              const domain::ZipBody& body, const std::function<bool()>& stopped) {
  if (body.ids.size() > kMaxZipIds) throw core::ApiError::validation("error.export.too_many_ids");
  const std::string company_id = core::resolve_company(body.company_id);
  const domain::RelationNames names = names_or_none(pool, company_id);

  // Declared before the archive and so destroyed after it: an unfinished archive is discarded
  // while its directory still exists.
  const TempDir dir;
  FileZip archive(dir);
  std::set<std::string> used;
  std::string index = "nummer,datum,klant,netto,btw,totaal,status\n";
  for_each_document(pool, company_id, body, [&](const Invoice& document) {
    if (stopped && stopped()) throw core::ApiError::validation("error.export.cancelled");
    // The number is set, since for_each_document passes on numbered documents only. Different
    // numbers can share a stem: "A/1" and "A 1" both give "A_1", so the second becomes "A_1_".
    std::string name = zip_entry_stem(*document.number);
    while (!used.insert(name).second) name += '_';
    archive.add(name + ".pdf", render_document_pdf(pool, key, company_id, document));
    // A document that cannot be totalled ends the export here, whereas a webhook event would
    // report "0".
    const domain::Totals totals = domain::document_totals(document);
    const auto relation = names.find(document.relation_id);
    index += core::csv_field(*document.number) + "," + core::csv_field(core::format_date(document.issue_date)) + "," +
             core::csv_field(relation == names.end() ? document.relation_id : relation->second) + "," +
             totals.net.to_string() + "," + totals.vat.to_string() + "," + totals.gross.to_string() + "," +
             core::csv_field(domain::word(document.status)) + "\n";
  });
  if (used.empty()) throw core::ApiError::validation("error.export.nothing");
  // Cannot clash with a document's entry, since those names end in ".pdf".
  archive.add("index.csv", index);
  auto [file, size] = archive.finish();

  const auto today = clock.today();
  char date[16];
  // Zero padding keeps the parts at fixed widths: month 3 is written "03". Eight digits and the
  // terminator fit well within the buffer.
  std::snprintf(date, sizeof date, "%04d%02u%02u", int(today.year()), unsigned(today.month()), unsigned(today.day()));
  return {std::string("facturen-") + date + ".zip", std::move(file), size};
}

}  // namespace kestrune::service
