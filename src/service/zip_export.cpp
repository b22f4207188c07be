#include "service/zip_export.hpp"

#include <zip.h>

#include <list>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/api_error.hpp"
#include "core/csv.hpp"
#include "core/query.hpp"
#include "core/time.hpp"
#include "domain/reports.hpp"
#include "domain/totals.hpp"
#include "service/documents.hpp"
#include "service/relations.hpp"
#include "service/render.hpp"

namespace kestrune::service {

namespace {

using domain::DocKind;
using domain::Invoice;

bool exported_kind(DocKind kind) { return kind == DocKind::invoice || kind == DocKind::credit_note; }

std::vector<Invoice> select_documents(const storage::Pool& pool, const std::string& company_id,
                                      const domain::ZipBody& body) {
  std::vector<Invoice> chosen;
  if (!body.ids.empty()) {
    for (const std::string& id : body.ids) {
      if (auto document = get_document(pool, company_id, id)) chosen.push_back(std::move(*document));
    }
  } else {
    for (Invoice& document : list_documents(pool, company_id, std::nullopt, std::nullopt)) {
      if (!exported_kind(document.kind)) continue;
      // The bounds are compared as text, as the user typed them.
      const std::string date = core::format_date(document.issue_date);
      if (body.from && date < *body.from) continue;
      if (body.to && date > *body.to) continue;
      chosen.push_back(std::move(document));
    }
  }
  std::erase_if(chosen, [](const Invoice& d) { return !d.number || !exported_kind(d.kind); });
  return chosen;
}

// Names are only for the index; without the listing it shows relation ids.
domain::RelationNames names_or_none(const storage::Pool& pool, const std::string& company_id) {
  try {
    return domain::relation_names(relations::list(pool, company_id, std::nullopt));
  } catch (const core::ApiError&) {
    return {};
  }
}

[[noreturn]] void zip_failure(zip_t* archive, const char* step) {
  throw core::ApiError::storage(std::string("ZIP archive ") + step + ": " + zip_strerror(archive));
}

// An archive in memory; entries keep pointers into `contents`, which lives as long as it.
class MemoryZip {
 public:
  MemoryZip() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_ != nullptr) archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) {
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (source_ != nullptr) zip_source_free(source_);
      throw core::ApiError::storage("ZIP archive could not be started: " + text);
    }
    zip_error_fini(&error);
    zip_source_keep(source_);
  }
  ~MemoryZip() {
    if (archive_ != nullptr) zip_discard(archive_);
    zip_source_free(source_);
  }
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  void add(const std::string& name, std::string data) {
    contents_.push_back(std::move(data));
    const std::string& held = contents_.back();
    zip_source_t* entry = zip_source_buffer(archive_, held.data(), held.size(), 0);
    if (entry == nullptr) zip_failure(archive_, "entry");
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(entry);
      zip_failure(archive_, "entry");
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // 1980-01-01 00:00:00, the earliest DOS time; no permissions.
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, at, 0, (0 << 9) | (1 << 5) | 1, 0) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_DOS, 0) != 0) {
      zip_failure(archive_, "entry settings");
    }
  }

  std::string finish() {
    if (zip_close(archive_) != 0) zip_failure(archive_, "finish");
    archive_ = nullptr;
    zip_stat_t stat;
    if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0) {
      throw core::ApiError::storage("ZIP archive could not be read back");
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(source_, bytes.data(), stat.size);
    zip_source_close(source_);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
      throw core::ApiError::storage("ZIP archive could not be read back");
    }
    return bytes;
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
  std::list<std::string> contents_;
};

}  // namespace

std::string zip_entry_stem(const std::string& number) {
  std::string stem;
  const auto* bytes = reinterpret_cast<const uint8_t*>(number.data());
  const auto length = static_cast<int32_t>(number.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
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
                              const domain::ZipBody& body) {
  const std::string company_id = core::resolve_company(body.company_id);
  const std::vector<Invoice> documents = select_documents(pool, company_id, body);
  if (documents.empty()) throw core::ApiError::validation("error.export.nothing");
  const domain::RelationNames names = names_or_none(pool, company_id);

  MemoryZip archive;
  std::set<std::string> used;
  std::string index = "nummer,datum,klant,netto,btw,totaal,status\n";
  for (const Invoice& document : documents) {
    std::string name = zip_entry_stem(*document.number);
    while (!used.insert(name).second) name += '_';
    archive.add(name + ".pdf", render_document_pdf(pool, key, company_id, document));
    const domain::Totals totals = domain::document_totals(document);
    const auto relation = names.find(document.relation_id);
    index += core::csv_field(*document.number) + "," + core::csv_field(core::format_date(document.issue_date)) + "," +
             core::csv_field(relation == names.end() ? document.relation_id : relation->second) + "," +
             totals.net.to_string() + "," + totals.vat.to_string() + "," + totals.gross.to_string() + "," +
             core::csv_field(domain::word(document.status)) + "\n";
  }
  archive.add("index.csv", std::move(index));

  const auto today = clock.today();
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02u%02u", int(today.year()), unsigned(today.month()), unsigned(today.day()));
  return {std::string("facturen-") + date + ".zip", archive.finish()};
}

}  // namespace kestrune::service
