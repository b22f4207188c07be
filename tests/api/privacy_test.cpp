/*
 * Drives the relation export, anonymise and audit-list routes of a test server and checks their
 * status, their body text and what they leave in the database. PrivacyRoutes creates relations
 * through the API, but writes documents and payments through the storage layer, because their
 * creation times and payment ids have to be known beforehand. The routes read the same pool, and
 * audit_rows() then shows what they logged for the default company. AuditListing fills the audit
 * table itself to test the limit, and afterwards calls the relation routes to see their entries
 * come back to an administrator.
 */
#include "api/privacy.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "api/account_users.hpp"
#include "domain/invoice.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::call;
using testing::TestServer;

// The application clock's instant, which the export's time must show.
const core::SysTime kExportTime = std::chrono::sys_days(std::chrono::year{2025} / 6 / 1) + std::chrono::hours(12);

class PrivacyRoutes : public ::testing::Test {
 protected:
  // The clock stands still, so exported_at can be compared as exact text: noon on 1 June 2025 has
  // to appear as 2025-06-01T12:00:00+00:00.
  TestServer server{build_router(),
                    {.clock = std::make_shared<core::FixedClock>(kExportTime, std::chrono::year{2025} / 6 / 1)}};
  std::string session = server.session("piet", false);

  // A failed ASSERT leaves this helper but not the test that called it. company_query is appended
  // to the path as it stands, so it must bring its own question mark, as in "?company_id=adm-1".
  void create(const std::string& body, const std::string& company_query = "") {
    ASSERT_EQ(call(server, "POST", "/api/v1/relations" + company_query, session, body).status, 200) << body;
  }

  // A document of `relation` created at `created_at`, with one line.
  void document(const std::string& id, const std::string& relation, domain::DocKind kind, domain::InvoiceStatus status,
                const std::string& created_at) {
    domain::Invoice doc;
    doc.company_id = "default";
    doc.id = id;
    doc.kind = kind;
    doc.status = status;
    doc.relation_id = relation;
    domain::InvoiceLine line;
    line.line_nr = 1;
    line.description = "Werk";
    line.quantity = "2";
    line.unit_price = "10.00";
    doc.lines.push_back(line);
    auto tx = server.pool().write();
    storage::insert_invoice(tx, doc);
    // The document is stored without a chosen creation time, so the time is set here in the same
    // transaction. The export's order of documents is tested against this column.
    SQLite::Statement st(tx.db(), "UPDATE invoices SET created_at = ?2 WHERE company_id = 'default' AND id = ?1");
    st.bind(1, id);
    st.bind(2, created_at);
    st.exec();
    tx.commit();
  }

  void payment(const std::string& invoice, const std::string& amount, const std::string& paid_on,
               const std::optional<std::string>& reference, const std::string& created_at) {
    auto tx = server.pool().write();
    const auto id = storage::insert_payment(tx, "default", invoice, amount, paid_on, "bank", reference);
    // The id that insert_payment returned is replaced by one made from the amount, so 7.50 becomes
    // "p-7.50" and the expected JSON can name it. Payments of one test therefore need different
    // amounts.
    SQLite::Statement st(tx.db(), "UPDATE payments SET id = ?2, created_at = ?3 WHERE id = ?1");
    st.bind(1, id);
    st.bind(2, "p-" + amount);
    st.bind(3, created_at);
    st.exec();
    tx.commit();
  }

  // The audit rows of the default company as "action entity entity_id user_id detail", newest first.
  std::vector<std::string> audit_rows() {
    std::vector<std::string> rows;
    auto lease = server.pool().acquire();
    // ifnull writes the word NULL, which keeps a missing user or detail apart from an empty string
    // in the joined text.
    SQLite::Statement st(lease.db(),
                         "SELECT action, entity, entity_id, ifnull(user_id, 'NULL'), ifnull(detail, 'NULL') "
                         "FROM audit_log WHERE company_id = 'default' ORDER BY id DESC");
    while (st.executeStep()) {
      rows.push_back(st.getColumn(0).getString() + " " + st.getColumn(1).getString() + " " +
                     st.getColumn(2).getString() + " " + st.getColumn(3).getString() + " " +
                     st.getColumn(4).getString());
    }
    return rows;
  }
};

TEST_F(PrivacyRoutes, ExportHoldsTheRelationItsDocumentsAndTheirPayments) {
  create(R"({"name":"Jansen","id":"r-1","email":"jan@example.nl"})");
  create(R"({"name":"Hoofdletters","id":"R-1"})");
  create(R"({"name":"Spaties","id":" r-1"})");
  // Insert order is January, March, February, while the export must give March, February, January.
  // Neither the insert order nor its reverse would pass.
  document("inv-old", "r-1", domain::DocKind::invoice, domain::InvoiceStatus::paid, "2025-01-01 10:00:00");
  document("quote-draft", "r-1", domain::DocKind::quote, domain::InvoiceStatus::draft, "2025-03-01 10:00:00");
  document("credit", "r-1", domain::DocKind::credit_note, domain::InvoiceStatus::sent, "2025-02-01 10:00:00");
  // These two belong to ids that differ from r-1 only in case or a leading space. Their April
  // dates would put them at the top of the list if the id were matched loosely.
  document("other-case", "R-1", domain::DocKind::invoice, domain::InvoiceStatus::sent, "2025-04-01 10:00:00");
  document("other-space", " r-1", domain::DocKind::invoice, domain::InvoiceStatus::sent, "2025-04-01 10:00:00");
  // Same day: the one recorded first comes first, whatever the insert order.
  payment("inv-old", "5.00", "2025-01-10", "ref-late", "2025-01-10 12:00:00");
  payment("inv-old", "7.50", "2025-01-10", std::nullopt, "2025-01-10 09:00:00");
  // Recorded last but paid first, so it must lead the list: the payment date outranks the
  // recording time, which only settles the tie between the two of 10 January.
  payment("inv-old", "1.00", "2025-01-05", "ref-early", "2025-01-20 09:00:00");

  const auto reply = call(server, "GET", "/api/v1/relations/r-1/gdpr-export", session);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Key order is checked on the raw text, because the parsed json sorts its keys and would hide a
  // difference.
  EXPECT_TRUE(reply.body.starts_with(R"({"documents":[{"invoice":{)")) << reply.body;
  EXPECT_EQ(reply.json.size(), 3u);
  EXPECT_EQ(reply.json.at("relation").at("email"), "jan@example.nl");
  EXPECT_EQ(reply.json.at("relation").at("id"), "r-1");
  // The relation was created with three fields, yet the record shows all 18; fields without a
  // value are not left out.
  EXPECT_EQ(reply.json.at("relation").size(), 18u);
  EXPECT_EQ(reply.json.at("exported_at"), "2025-06-01T12:00:00+00:00");

  const auto& docs = reply.json.at("documents");
  std::vector<std::string> ids;
  for (const auto& d : docs) ids.push_back(d.at("invoice").at("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"quote-draft", "credit", "inv-old"}));
  EXPECT_EQ(docs[0].at("invoice").at("kind"), "quote");
  EXPECT_EQ(docs[0].at("invoice").at("lines").size(), 1u);
  EXPECT_EQ(docs[0].at("payments"), json::array());
  EXPECT_EQ(docs[2].at("payments"), json::parse(R"([
      {"amount":"1.00","id":"p-1.00","method":"bank","paid_on":"2025-01-05","reference":"ref-early"},
      {"amount":"7.50","id":"p-7.50","method":"bank","paid_on":"2025-01-10","reference":null},
      {"amount":"5.00","id":"p-5.00","method":"bank","paid_on":"2025-01-10","reference":"ref-late"}])"));
  EXPECT_NE(reply.body.find(
                R"({"amount":"1.00","id":"p-1.00","method":"bank","paid_on":"2025-01-05","reference":"ref-early"})"),
            std::string::npos);
  EXPECT_EQ(audit_rows(), (std::vector<std::string>{"gdpr_export relation r-1 NULL NULL"}));
}

TEST_F(PrivacyRoutes, ExportOfARelationWithoutDocuments) {
  create(R"({"name":"Leeg"})");
  // A relation created without an id got 000001, and a company_id of two encoded spaces counts as
  // the default company.
  const auto reply = call(server, "GET", "/api/v1/relations/000001/gdpr-export?company_id=%20%20", session);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json.at("documents"), json::array());
  EXPECT_EQ(reply.json.at("relation").at("name"), "Leeg");
}

TEST_F(PrivacyRoutes, UnknownRelationIsNotFoundOnBothRoutesAndWritesNothing) {
  // The number 000001 exists here, but in company adm-1 only. Asking for it in the default company
  // or in adm-2 must give the same answer as an id that exists nowhere.
  create(R"({"name":"Elders"})", "?company_id=adm-1");
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/relations/000001/gdpr-export"},
           {"POST", "/api/v1/relations/000001/anonymize"},
           {"GET", "/api/v1/relations/000001/gdpr-export?company_id=adm-2"},
       }) {
    SCOPED_TRACE(method + " " + target);
    const auto reply = call(server, method, target, session);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error_key":"error.not_found"})");
  }
  EXPECT_TRUE(audit_rows().empty());
  const auto bad_query = call(server, "GET", "/api/v1/relations/000001/gdpr-export?company_id=a&company_id=b", session);
  EXPECT_EQ(bad_query.status, 400);
}

// Sixteen fields; with id and company_id they make up the 18 of a relation's record, so the
// comparison after anonymising leaves no field unchecked.
constexpr const char* kEveryField = R"({"name":"Piet Jansen","contact":"Piet","email":"piet@example.nl",
  "telephone":"06-123","commerce_nr":"KVK1","tax_ident":"NL001B01","lang":"en","street":"Dorp 1",
  "postal_code":"1234 AB","city":"Ede","country":"BE","iban":"NL91ABNA0417164300","sepa_mandate_ref":"M-7",
  "sepa_mandate_date":"2024-05-01","default_discount_pct":"2.5","segment":"particulier"})";

TEST_F(PrivacyRoutes, AnonymiseRemovesEveryPersonalFieldAndCanRunAgain) {
  create(kEveryField);
  document("inv-1", "000001", domain::DocKind::invoice, domain::InvoiceStatus::sent, "2025-01-01 10:00:00");
  // Three outcomes are told apart: contact, email, telephone, iban and the two registration
  // numbers become null, the address texts become empty, and the name is replaced by one built
  // from the id. Country, language, discount, segment and the mandate fields keep their values.
  const auto expected = json::parse(R"json({
      "city":"","commerce_nr":null,"company_id":"default","contact":null,"country":"BE",
      "default_discount_pct":"2.5","email":null,"iban":null,"id":"000001","lang":"en",
      "name":"Verwijderd (000001)","postal_code":"","segment":"particulier",
      "sepa_mandate_date":"2024-05-01","sepa_mandate_ref":"M-7","street":"","tax_ident":null,"telephone":null})json");

  // The second round meets a record that is already anonymised. It must answer the same, change
  // nothing more in the record and still add an audit row of its own, hence two rows below.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto reply =
        call(server, "POST", "/api/v1/relations/000001/anonymize", session, "ignored body", "text/plain");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":"000001","status":"anonymized"})");
    EXPECT_EQ(call(server, "GET", "/api/v1/relations/000001", session).json, expected);
  }
  EXPECT_EQ(audit_rows(),
            (std::vector<std::string>{"anonymize relation 000001 NULL NULL", "anonymize relation 000001 NULL NULL"}));

  // Documents stay, and an export afterwards shows the anonymised record.
  const auto exported = call(server, "GET", "/api/v1/relations/000001/gdpr-export", session);
  EXPECT_EQ(exported.json.at("relation"), expected);
  ASSERT_EQ(exported.json.at("documents").size(), 1u);
  EXPECT_EQ(exported.json.at("documents")[0].at("invoice").at("relation_id"), "000001");
}

TEST_F(PrivacyRoutes, AnUnwritableAuditLogChangesNoAnswer) {
  create(kEveryField);
  {
    // The trigger makes each insert into audit_log fail, while other tables stay writable. The
    // inner block gives the connection back before the requests start.
    auto lease = server.pool().acquire();
    lease.db().exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'closed'); END");
  }
  EXPECT_EQ(call(server, "GET", "/api/v1/relations/000001/gdpr-export", session).status, 200);
  const auto reply = call(server, "POST", "/api/v1/relations/000001/anonymize", session);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"id":"000001","status":"anonymized"})");
  // The email is gone although the audit insert failed, so the anonymising does not depend on its
  // audit row being written.
  EXPECT_EQ(call(server, "GET", "/api/v1/relations/000001", session).json.at("email"), nullptr);
  EXPECT_TRUE(audit_rows().empty());
}

class AuditListing : public ::testing::Test {
 protected:
  TestServer server;
  std::string admin = server.session("beheer", true);

  // `count` rows for `company`, actions "a1", "a2", ... in insert order.
  void rows(const std::string& company, int count) {
    auto tx = server.pool().write();
    SQLite::Statement st(tx.db(), "INSERT INTO audit_log (company_id, action) VALUES (?1, ?2)");
    for (int i = 1; i <= count; ++i) {
      st.bind(1, company);
      st.bind(2, "a" + std::to_string(i));
      st.exec();
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next round needs this.
      st.reset();
    }
    tx.commit();
  }
};

TEST_F(AuditListing, LimitIsHeldBetweenOneAndAThousandNewestFirst) {
  // 1005 rows lie above the cap of 1000, so a capped answer differs from a complete one. The rows
  // of adm-1 come later and have higher ids; were companies mixed, a3 would come first instead of
  // a1005.
  rows("default", 1005);
  rows("adm-1", 3);
  struct Case {
    const char* name;
    const char* query;
    std::size_t count;
    const char* first_action;
  };
  // Without a limit 200 entries come back; 0 and -7 are raised to 1 and 5000 is lowered to 1000.
  // %2B12 is an encoded "+12" and counts as 12.
  const Case cases[] = {
      {"no_limit", "", 200, "a1005"},
      {"zero", "?limit=0", 1, "a1005"},
      {"negative", "?limit=-7", 1, "a1005"},
      {"inside", "?limit=7", 7, "a1005"},
      {"plus_sign", "?limit=%2B12", 12, "a1005"},
      {"above", "?limit=5000", 1000, "a1005"},
      {"other_company", "?company_id=adm-1", 3, "a3"},
      {"blank_company_is_default", "?company_id=%20&limit=2", 2, "a1005"},
      {"company_without_rows", "?company_id=adm-2", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call(server, "GET", std::string("/api/v1/audit") + c.query, admin);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto& entries = reply.json.at("entries");
    ASSERT_EQ(entries.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(entries[0].at("action"), c.first_action);
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_GT(entries[i - 1].at("id").get<std::int64_t>(), entries[i].at("id").get<std::int64_t>());
    }
  }
}

TEST_F(AuditListing, EntriesOfTheRelationRoutesAndWhoMayList) {
  const auto user = server.session("piet", false);
  ASSERT_EQ(call(server, "POST", "/api/v1/relations", user, R"({"name":"Klant"})").status, 200);
  ASSERT_EQ(call(server, "GET", "/api/v1/relations/000001/gdpr-export", user).status, 200);
  ASSERT_EQ(call(server, "POST", "/api/v1/relations/000001/anonymize", user).status, 200);

  const auto reply = call(server, "GET", "/api/v1/audit", admin);
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_EQ(reply.json.at("entries").size(), 2u);
  // A copy, so that erasing the two varying keys leaves the reply intact for the checks that
  // follow.
  auto newest = reply.json.at("entries")[0];
  EXPECT_TRUE(
      std::regex_match(newest.at("created_at").get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  newest.erase("created_at");
  newest.erase("id");
  EXPECT_EQ(
      newest,
      json::parse(R"({"action":"anonymize","detail":null,"entity":"relation","entity_id":"000001","user_id":null})"));
  EXPECT_EQ(reply.json.at("entries")[1].at("action"), "gdpr_export");
  EXPECT_TRUE(reply.body.starts_with(R"({"entries":[{"action":"anonymize","created_at":")")) << reply.body;

  EXPECT_EQ(call(server, "GET", "/api/v1/audit", user).body, R"({"error_key":"error.forbidden"})");
  // This user may not list the audit log, yet gets 400 and not the forbidden answer: the query is
  // parsed before the rights are checked.
  const auto letters = call(server, "GET", "/api/v1/audit?limit=abc", user);
  EXPECT_EQ(letters.status, 400);
  EXPECT_EQ(letters.body, "Failed to deserialize query string: invalid digit found in string");
  EXPECT_EQ(call(server, "GET", "/api/v1/audit", "").body, R"({"error_key":"error.unauthorized"})");

  // In single-user mode no session is needed. This server has a database of its own, so the
  // entries made above do not show.
  TestServer single(build_router(), {.single_user = true});
  EXPECT_EQ(call(single, "GET", "/api/v1/audit", "").body, R"({"entries":[]})");
}

}  // namespace
}  // namespace kestrune::api
