/*
 * Exercises the export of invoices as one zip of PDFs plus index.csv, from the HTTP route down to
 * the cleaning of entry names. Replies are unpacked in memory with libzip and compared entry by
 * entry, and the text of the PDFs is searched for the invoice numbers. Two tests replace the
 * renderer with a fake HTTP engine through settings, so they can count the renders and see when
 * each begins. One of these also moves the temporary directory to a fresh one, so that files
 * waiting on disk can be counted and their removal checked.
 */
#include <zip.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "api/invoices_fixture.hpp"
#include "service/zip_export.hpp"
#include "support/fake_http.hpp"
#include "support/pdf_text.hpp"
#include "support/tmpdir_variable.hpp"

namespace kestrune::api::testing::documents {
namespace {

using test::pdf_text;

// name -> bytes of every entry, in archive order.
std::vector<std::pair<std::string, std::string>> entries(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads straight from `bytes`, which has to
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  std::vector<std::pair<std::string, std::string>> out;
  // A reply that is no consistent zip, such as a JSON error, gives an empty list, so the callers'
  // checks on size or names fail.
  if (archive == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    // stat.size is the unpacked length, so the string has room for the whole entry in one read.
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    out.emplace_back(stat.name, std::move(data));
  }
  zip_close(archive);
  return out;
}

class ZipExport : public DocumentsTest {
 protected:
  // Creates a document of one line, 2 at 10, and finalizes it so that it gets its number. It uses
  // EXPECT because gtest's ASSERT macros only work in functions that return void.
  std::string numbered(const std::string& kind, const std::string& date) {
    const std::string id =
        create({{"kind", kind}, {"relation_id", "000001"}, {"issue_date", date}, {"lines", {item_line(1, "2", "10")}}});
    EXPECT_EQ(call("POST", "/api/v1/invoices/" + id + "/finalize").status, 200);
    return id;
  }
  std::string number(const std::string& id) { return call("GET", "/api/v1/invoices/" + id).json["invoice"]["number"]; }
};

TEST_F(ZipExport, ArchiveHoldsThePdfsAndTheIndex) {
  // The comma in the name forces the index to quote that field.
  sql("UPDATE relations SET name = 'Klant, B.V.' WHERE company_id = 'default'");
  const std::string a = numbered("invoice", "2025-03-01");
  const std::string b = numbered("credit_note", "2025-03-02");
  const std::string draft =
      create({{"relation_id", "000001"}, {"issue_date", "2025-03-01"}, {"lines", {item_line(1, "1", "5")}}});
  const std::string quote = numbered("quote", "2025-03-01");
  // The unknown id, the draft and the quote are dropped without an error. The rest keep the order
  // of the request, and `a`, asked for twice, appears twice: its second file gets an underscore
  // before ".pdf" so that the names differ.
  const auto r = call("POST", "/api/v1/export/invoices.zip", json{{"ids", {a, "nope", draft, quote, b, a}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  EXPECT_TRUE(r.header("Content-Disposition").starts_with("attachment; filename=\"facturen-"));
  const auto files = entries(r.body);
  ASSERT_EQ(files.size(), 4u);
  const std::string na = number(a);
  const std::string nb = number(b);
  EXPECT_EQ(files[0].first, na + ".pdf");
  EXPECT_EQ(files[1].first, nb + ".pdf");
  EXPECT_EQ(files[2].first, na + "_.pdf");
  EXPECT_EQ(files[3].first, "index.csv");
  EXPECT_NE(pdf_text(files[0].second, server.dir()).find(na), std::string::npos);
  EXPECT_NE(pdf_text(files[1].second, server.dir()).find(nb), std::string::npos);
  // 2 at 10 is 20 net, and 4.2 VAT makes 24.2, written without padding zeros. The credit note's
  // amounts are positive too, and the repeated invoice has a row for each of its files.
  EXPECT_EQ(files[3].second, "nummer,datum,klant,netto,btw,totaal,status\n" + na +
                                 ",2025-03-01,\"Klant, B.V.\",20,4.2,24.2,sent\n" + nb +
                                 ",2025-03-02,\"Klant, B.V.\",20,4.2,24.2,sent\n" + na +
                                 ",2025-03-01,\"Klant, B.V.\",20,4.2,24.2,sent\n");

  EXPECT_EQ(call("POST", "/api/v1/export/invoices.zip", json{{"ids", {draft, quote}}}).json,
            (json{{"error_key", "error.export.nothing"}}));
  // A period: its invoices and credit notes by issue date (bounds included), newest first.
  const auto names_in = [&](const json& period) {
    const auto answer = call("POST", "/api/v1/export/invoices.zip", period.dump());
    std::vector<std::string> names;
    for (const auto& file : entries(answer.body)) names.push_back(file.first);
    return names;
  };
  EXPECT_EQ(names_in(json{{"from", "2025-03-02"}, {"to", "2025-03-02"}}),
            (std::vector<std::string>{nb + ".pdf", "index.csv"}));
  // The draft and the quote dated 2025-03-01 lie within this period as well, and are left out.
  EXPECT_EQ(names_in(json{{"from", "2025-03-01"}, {"to", "2025-03-02"}}),
            (std::vector<std::string>{nb + ".pdf", na + ".pdf", "index.csv"}));
}

// Files below `dir` whose name begins with `prefix`, in any subdirectory.
std::size_t files_under(const std::filesystem::path& dir, const std::string& prefix) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Every name starts with an empty prefix, so "" counts all entries, directories included.
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

// The system's temporary directory turned to a fresh one of the test's while it lives.
class OwnTempDir {
 public:
  // dir_ is declared before tmpdir_ and so is initialized first: the directory exists by the time
  // the variable points to it. Swapping the two members would break this.
  explicit OwnTempDir(const std::filesystem::path& dir) : dir_(made(dir)), tmpdir_(dir_) {}
  const std::filesystem::path& path() const { return dir_; }

 private:
  static std::filesystem::path made(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path dir_;
  kestrune::testing::TmpdirVariable tmpdir_;
};

TEST_F(ZipExport, MoreThanAThousandIdsAreRefusedBeforeAnythingIsRendered) {
  test::FakeHttp engine(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("%PDF-1.7 e", "application/pdf"); });
  server.set_setting("default", "pdf_renderer", "vrel");
  server.set_setting("default", "vrel_url", engine.url());
  const std::string a = numbered("invoice", "2025-03-01");
  std::vector<std::string> ids(1000, "nope");
  // The one real invoice is put last, so the single render also shows that the list is read to its
  // thousandth id.
  ids.back() = a;
  const auto thousand = call("POST", "/api/v1/export/invoices.zip", json{{"ids", ids}});
  EXPECT_EQ(thousand.status, 200) << thousand.body;
  EXPECT_EQ(engine.request_count(), 1u);
  ids.push_back(a);
  // Repeated and unknown ids count towards the limit: 1001 entries are refused although they name
  // one invoice. The unchanged render count shows that the refusal comes first.
  EXPECT_EQ(call("POST", "/api/v1/export/invoices.zip", json{{"ids", ids}}).json,
            (json{{"error_key", "error.export.too_many_ids"}}));
  EXPECT_EQ(engine.request_count(), 1u);
}

// Each PDF waits on disk, not in memory, until the archive is written; a client that leaves
// stops the rendering, and no file stays behind.
TEST_F(ZipExport, PdfsWaitOnDiskAndAClientThatLeavesStopsTheRendering) {
  const OwnTempDir tmp(server.dir() / "tmp");
  std::vector<std::size_t> waiting;  // PDFs on disk when each render began
  std::mutex mutex;
  test::FakeHttp engine([&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      waiting.push_back(files_under(tmp.path(), "entry-"));
    }
    // The pause makes 200 renders, one after another, last at least 10 seconds, long enough for
    // the client to leave in the middle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("%PDF-1.7 e", "application/pdf");
  });
  server.set_setting("default", "pdf_renderer", "vrel");
  server.set_setting("default", "vrel_url", engine.url());
  const std::string a = numbered("invoice", "2025-03-01");

  const auto whole = call("POST", "/api/v1/export/invoices.zip", json{{"ids", {a, a, a}}});
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(entries(whole.body).size(), 4u);
  // Each render finds the PDFs of the ones before it on disk: none, then one, then two. This also
  // shows that they run one at a time.
  EXPECT_EQ(waiting, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(files_under(tmp.path(), ""), 0u);

  const std::string body = json{{"ids", std::vector<std::string>(200, a)}}.dump();
  // A raw socket is used because this client has to go away before the reply comes.
  const int fd = server.connect();
  const std::string request =
      "POST /api/v1/export/invoices.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Three renders belong to the first export, so the fifth request means that the second export is
  // on its second PDF.
  ASSERT_TRUE(engine.wait_for_requests(3 + 2, std::chrono::seconds(5)));
  ::close(fd);
  // The export's own directory goes when it ends, so no render can begin after that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::is_empty(tmp.path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Some renders may still begin before the departure is noticed, so up to 19 are allowed; an
  // export that ran on would make 200.
  EXPECT_LT(engine.request_count(), 3u + 20u);
  EXPECT_EQ(files_under(tmp.path(), ""), 0u);
}

TEST(ZipEntryName, OtherCharactersBecomeUnderscores) {
  EXPECT_EQ(service::zip_entry_stem("CN-2025-0001"), "CN-2025-0001");
  EXPECT_EQ(service::zip_entry_stem("2025/1"), "2025_1");
  EXPECT_EQ(service::zip_entry_stem("2025.1"), "2025_1");
  // The euro sign is three bytes in UTF-8 but becomes one underscore, and the two-byte letter is
  // kept: characters are replaced, not bytes.
  EXPECT_EQ(service::zip_entry_stem("Ä€1"), "Ä_1");
}

}  // namespace
}  // namespace kestrune::api::testing::documents
