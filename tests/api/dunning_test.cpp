// The dunning routes over HTTP, in single-user mode, on a fixed today (2026-12-16).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/account_users.hpp"
#include "api/api_fixture.hpp"
#include "api/overdue_invoice.hpp"
#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"

namespace kestrune::api::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Single-user mode lets the calls go without a session, and the fixed clock makes every number of
// days late a constant. The invoices added by a test hang on the one relation inserted here, whose
// name and address come back in the preview.
class DunningRoutes : public ::testing::Test {
 protected:
  DunningRoutes()
      : server(build_router(),
               {.single_user = true,
                .clock = std::make_shared<core::FixedClock>(year_month_day(year{2026}, December, day{16}))}) {
    auto lease = server.pool().acquire();
    lease.db().exec(
        "INSERT INTO relations (company_id, id, name, email) VALUES ('default', '000001', 'Klant', 'k@x.nl')");
  }

  // Lateness follows from `due` alone, measured against the fixed 2026-12-16.
  void add_invoice(const std::string& id, year_month_day due) const { add_sent_invoice(server, id, due); }

  Reply get(const std::string& path) const { return call(server, "GET", path); }

  TestServer server;
};

TEST_F(DunningRoutes, LevelsSavedUnderAGivenIdAndDrawnIdsNeverMeet) {
  // The three default levels drew 0001 to 0003; a client's own 0005 must survive the draws.
  auto own = call(server, "POST", "/api/v1/dunning/levels?company_id=%20default%20", "",
                  R"({"id":"0005","company_id":"acme","ordinal":4,"name":"Eigen","days_after_due":50})");
  // The company comes from the query, with its blanks trimmed, and not from the body's "acme": the
  // level shows up in the default company's list below, and acme's list stays empty.
  EXPECT_EQ(own.json, json({{"id", "0005"}, {"status", "saved"}})) << own.status << own.body;
  const std::string drawn =
      R"({"ordinal":5,"name":"Getrokken","days_after_due":60,"cost_mode":"fixed","fixed_amount":"7.50"})";
  // After the three default levels the next draw is 0004. The draw after that would give 0005,
  // which the client's level holds, so it moves on to 0006.
  EXPECT_EQ(call(server, "POST", "/api/v1/dunning/levels", "", drawn).json["id"], "0004");
  EXPECT_EQ(call(server, "POST", "/api/v1/dunning/levels", "", drawn).json["id"], "0006");

  const auto list = get("/api/v1/dunning/levels");
  ASSERT_EQ(list.status, 200);
  std::string ids;
  // Ids and names are joined into one string so that a single comparison covers both content and
  // order. The order follows the ordinal before the id: 0005 with ordinal 4 comes ahead of 0004
  // and 0006, which share ordinal 5.
  for (const auto& level : list.json["items"])
    ids += level["id"].get<std::string>() + level["name"].get<std::string>() + " ";
  EXPECT_EQ(ids, "0001Betalingsherinnering 0002Aanmaning 0003Laatste sommatie 0005Eigen 0004Getrokken 0006Getrokken ");
  // Only the ordinal, name and days were sent; the other values are the defaults a level gets when
  // its body leaves them out.
  EXPECT_EQ(list.json["items"][3], json({{"active", true},
                                         {"company_id", "default"},
                                         {"cost_mode", "none"},
                                         {"days_after_due", 50},
                                         {"fixed_amount", "0"},
                                         {"id", "0005"},
                                         {"include_interest", false},
                                         {"interest_rate", "0"},
                                         {"name", "Eigen"},
                                         {"ordinal", 4}}));
  EXPECT_EQ(list.json["items"][4]["fixed_amount"], "7.50");
  EXPECT_TRUE(get("/api/v1/dunning/levels?company_id=acme").json["items"].empty());

  EXPECT_EQ(call(server, "DELETE", "/api/v1/dunning/levels/0005").json, json({{"status", "deleted"}}));
  // Deleting an id that does not exist answers the same as a real delete. Six levels less the one
  // removed leaves five.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/dunning/levels/none").json, json({{"status", "deleted"}}));
  EXPECT_EQ(get("/api/v1/dunning/levels").json["items"].size(), 5u);
}

TEST_F(DunningRoutes, LevelRefusals) {
  // The 400 rows are bodies that can be read but break a rule, each with its own error key. The
  // 422 rows fail while being read: one lacks `days_after_due`, the other names an unknown cost
  // mode.
  const struct {
    const char* body;
    int status;
    const char* key;  // empty: the reader's plain-text refusal
  } cases[] = {
      {R"({"ordinal":1,"name":" ","days_after_due":0})", 400, "error.dunning.name_required"},
      {R"({"ordinal":0,"name":"A","days_after_due":0})", 400, "error.dunning.invalid_ordinal"},
      {R"({"ordinal":1,"name":"A","days_after_due":-1})", 400, "error.dunning.invalid_days"},
      {R"({"ordinal":1,"name":"A","days_after_due":0,"cost_mode":"fixed","fixed_amount":"-1"})", 400,
       "error.dunning.invalid_amount"},
      {R"({"ordinal":1,"name":"A","days_after_due":0,"include_interest":true,"interest_rate":"-1"})", 400,
       "error.dunning.invalid_rate"},
      {R"({"ordinal":1,"name":"A"})", 422, ""},
      {R"({"ordinal":1,"name":"A","days_after_due":0,"cost_mode":"percent"})", 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call(server, "POST", "/api/v1/dunning/levels", "", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (*c.key) {
      EXPECT_EQ(reply.json, error_key(c.key));
    }
  }
  // A refusal must leave no trace: the three default levels are still alone, and the sequence
  // still stands at 3, so no id was drawn for a level that was then refused.
  EXPECT_EQ(get("/api/v1/dunning/levels").json["items"].size(), 3u);
  EXPECT_EQ(storage::testing::render_rows(server.pool().acquire().db(),
                                          "SELECT current FROM sequences WHERE name = 'dunning_level'"),
            "3");
}

TEST_F(DunningRoutes, TextsSavedListedAndDeleted) {
  const auto put = [&](const std::string& query, const std::string& body) {
    return call(server, "PUT", "/api/v1/dunning/texts" + query, "", body);
  };
  // The body's company "x" gives way to the query's "acme", as the list below shows.
  EXPECT_EQ(
      put("?company_id=acme", R"({"company_id":"x","level_ordinal":1,"segment":"zakelijk","subject":"S","body":""})")
          .json,
      json({{"status", "saved"}}));
  put("?company_id=acme", R"({"level_ordinal":1,"segment":"*","subject":"","body":"B"})");
  put("?company_id=acme", R"({"level_ordinal":2,"segment":"consument","subject":"","body":""})");
  // Level ordinal and segment together identify a text within a company, so this replaces the
  // first one. Four saves therefore leave three rows.
  put("?company_id=acme", R"({"level_ordinal":1,"segment":"zakelijk","subject":"S2","body":"B2"})");
  EXPECT_EQ(put("?company_id=acme", R"({"level_ordinal":1,"segment":"   ","subject":"","body":""})").json,
            error_key("error.dunning.segment_required"));
  // An empty text is accepted, as the saves above show, but a missing `body` member is not.
  EXPECT_EQ(put("", R"({"level_ordinal":1,"segment":"*","subject":""})").status, 422);

  const auto list = get("/api/v1/dunning/texts?company_id=acme").json["items"];
  ASSERT_EQ(list.size(), 3u);
  // Rows are ordered by level ordinal first and then by segment: "consument" of level 2 comes
  // after "zakelijk" of level 1.
  EXPECT_EQ(list[0],
            json({{"body", "B"}, {"company_id", "acme"}, {"level_ordinal", 1}, {"segment", "*"}, {"subject", ""}}));
  EXPECT_EQ(list[1]["subject"], "S2");
  EXPECT_EQ(list[2]["segment"], "consument");

  // `+1` is read as 1. The `*` is the literal segment of that name and no wildcard, so the
  // "zakelijk" text of the same level survives and two rows remain at the end.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/dunning/texts/+1/*?company_id=acme").json, json({{"status", "deleted"}}));
  EXPECT_EQ(call(server, "DELETE", "/api/v1/dunning/texts/7/nothing?company_id=acme").json,
            json({{"status", "deleted"}}));
  // A level that is no number is refused while the path is read, in plain text; a discarded `json`
  // means the body did not parse as JSON.
  const auto refused = call(server, "DELETE", "/api/v1/dunning/texts/one/*?company_id=acme");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json.is_discarded()) << refused.body;
  EXPECT_EQ(get("/api/v1/dunning/texts?company_id=acme").json["items"].size(), 2u);
}

TEST_F(DunningRoutes, PreviewShowsTheDecision) {
  add_invoice("inv", year_month_day(year{2026}, November, day{6}));  // 40 days late
  const auto reply = get("/api/v1/invoices/inv/dunning/preview?level=2");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The amounts add up as 121 outstanding + 15 fee + 0 interest = 136. The JSON members carry them
  // as bare decimal strings, while the letter writes them the Dutch way with two decimals.
  EXPECT_EQ(reply.json,
            json({{"body",
                   "Beste Klant,\n\nUit onze administratie blijkt dat factuur 2026-inv van 2025-03-01, met vervaldatum "
                   "2026-11-06, nog openstaat. Het openstaande bedrag is € 121,00. Daarnaast brengen wij € 15,00 aan "
                   "kosten in rekening.\n\nWij verzoeken u vriendelijk € 136,00 over te maken op onze rekening. Mocht "
                   "uw betaling en dit bericht elkaar gekruist hebben, dan kunt u deze als niet verzonden "
                   "beschouwen.\n\nMet vriendelijke groet"},
                  {"customer_email", "k@x.nl"},
                  {"days_overdue", 40},
                  {"fee", "15"},
                  {"interest", "0"},
                  {"lang", "nl"},
                  {"level", {{"name", "Aanmaning"}, {"ordinal", 2}}},
                  {"outstanding", "121"},
                  {"segment", "zakelijk"},
                  {"subject", "Herinnering: factuur 2026-inv (Aanmaning)"},
                  {"total", "136"}}));
  // Without a level in the query the first one is chosen, as nothing has been sent for this
  // invoice yet.
  EXPECT_EQ(get("/api/v1/invoices/inv/dunning/preview").json["level"]["ordinal"], 1);
  // A level that does not exist and an invoice asked for under another company give the same
  // answer, so the reply does not tell which of the two was missing.
  EXPECT_EQ(get("/api/v1/invoices/inv/dunning/preview?level=9").json, error_key("error.not_found"));
  EXPECT_EQ(get("/api/v1/invoices/inv/dunning/preview?company_id=acme").json, error_key("error.not_found"));
  const auto refused = get("/api/v1/invoices/inv/dunning/preview?level=1.5");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json.is_discarded()) << refused.body;
}

TEST_F(DunningRoutes, OverdueListsRowsOfTheCompany) {
  add_invoice("late", year_month_day(year{2026}, November, day{6}));
  // Due on the fixed today means zero days late, which is not overdue yet, so this invoice must
  // stay out of the list.
  add_invoice("today", year_month_day(year{2026}, December, day{16}));
  // The `status` in the query has no influence: the unpaid invoice is still listed.
  const auto reply = get("/api/v1/dunning/overdue?company_id=default&status=paid");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json,
            json({{"items", json::array({{{"days_overdue", 40},
                                          {"due_date", "2026-11-06"},
                                          {"id", "late"},
                                          {"last_level_sent", nullptr},
                                          {"next_level", {{"name", "Betalingsherinnering"}, {"ordinal", 1}}},
                                          {"number", "2026-late"},
                                          {"outstanding", "121"},
                                          {"relation_id", "000001"}}})}}));
  EXPECT_EQ(get("/api/v1/dunning/overdue?company_id=acme").json, json({{"items", json::array()}}));
}

}  // namespace
}  // namespace kestrune::api::testing
