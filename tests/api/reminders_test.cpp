// Sending reminders by hand and on schedule, and the reminder letter, over HTTP on a fixed
// today (2026-12-16), with a scripted SMTP server and a fake document engine on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "api/account_users.hpp"
#include "api/api_fixture.hpp"
#include "api/mail_settings.hpp"
#include "api/overdue_invoice.hpp"
#include "service/reminders.hpp"
#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Each test gets its own server, mail server and clock, with one relation and invoice A. `send`
// posts a reminder by hand over HTTP, while `run` calls the scheduled job directly and returns the
// number sent. Both work on the same database and the same fixed day, so `log_rows` shows the
// effect of either.
class Reminders : public ::testing::Test {
 protected:
  Reminders() : server(build_router(), {.single_user = true, .clock = clock}) {
    // The letter test relies on the blanks around the street and on the empty city when it checks
    // the joined address line.
    sql("INSERT INTO relations (company_id, id, name, email, street, postal_code, city) VALUES "
        "('default', '000001', 'Klant', 'k@x.nl', ' Kerkstraat 1 ', '1234 AB', '')");
    testing::send_mail_through(server, smtp);
    add_invoice("A", year_month_day(year{2026}, November, day{6}));  // 40 days late
  }

  void sql(const std::string& statement) const { testing::exec(server, statement); }
  std::string rows(const std::string& query) const { return testing::rows(server, query); }
  // Ordered by rowid, so rows come in the order in which they were logged.
  std::string log_rows() const {
    return rows("SELECT invoice_id, level_ordinal, channel FROM dunning_log ORDER BY rowid");
  }

  void add_invoice(const std::string& id, year_month_day due) const { add_sent_invoice(server, id, due); }
  Reply send(const std::string& id, const std::string& body = "{}") const {
    return call(server, "POST", "/api/v1/invoices/" + id + "/dunning", "", body);
  }
  std::uint64_t run() const {
    return service::run_scheduled_dunning(server.pool(), *server.state().secret_key, *clock, "default");
  }

  // Must stay above `server`: members are initialised in declaration order, and the server's
  // constructor takes this pointer. The scheduled run test later moves the date through it.
  std::shared_ptr<core::FixedClock> clock =
      std::make_shared<core::FixedClock>(year_month_day(year{2026}, December, day{16}));
  test::FakeSmtp smtp{{.offer_starttls = false, .auth = ""}};
  TestServer server;
};

TEST_F(Reminders, AnEmailedReminderCarriesTheLetterAndMovesTheLevelOn) {
  EXPECT_EQ(send("A").json, (json{{"channel", "email"}, {"level", 1}, {"printable", false}, {"status", "sent"}}));
  ASSERT_EQ(smtp.messages().size(), 1u);
  const auto [head, parts] = test::parse_mime(smtp.messages()[0]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[1].headers.find("filename=\"aanmaning-2026-A.pdf\""), std::string::npos);
  EXPECT_TRUE(parts[1].content.starts_with("%PDF-"));
  EXPECT_EQ(log_rows(), "A|1|email");
  EXPECT_EQ(rows("SELECT amount_due, costs FROM dunning_log"), "121|0");
  EXPECT_EQ(rows("SELECT substr(sent_at, 1, 10) FROM dunning_log"), "2026-12-16");

  // Level 2 waits until level 1 has been out for the gap between their days.
  EXPECT_EQ(send("A").json, (json{{"error_key", "error.dunning.nothing_due"}}));
  EXPECT_EQ(smtp.messages().size(), 1u);
}

// Without a level, `send` takes the next due one; naming level 1 sends it again although the log
// already holds it. Post is logged but not mailed, so three sends leave two messages. "Post" with
// a capital goes out by email, so the channel is matched by case.
TEST_F(Reminders, PostRecordsWithoutMailAndRequestedLevelsGoAgain) {
  EXPECT_EQ(send("A", R"({"channel":"post"})").json,
            (json{{"channel", "post"}, {"level", 1}, {"printable", true}, {"status", "sent"}}));
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(send("A", R"({"level":1,"channel":"Post"})").json["channel"], "email");
  EXPECT_EQ(send("A", R"({"level":1})").status, 200);
  EXPECT_EQ(smtp.messages().size(), 2u);
  EXPECT_EQ(log_rows(), "A|1|post\nA|1|email\nA|1|email");
}

// A log row left behind by a failed send would count as level 1 sent and block a later retry. The
// empty log after a manual and a scheduled failure, and the run that then sends one, show that it
// is removed.
TEST_F(Reminders, AFailedDeliveryTakesItsClaimBack) {
  server.set_setting("default", "smtp_host", " ");
  EXPECT_EQ(send("A").json, (json{{"error_key", "error.delivery.failed"}}));
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(log_rows(), "");
  // The host is still blank here, yet the answer is about the address, so a missing address is
  // found before delivery is tried.
  sql("UPDATE relations SET email = ' '");
  EXPECT_EQ(send("A").json, (json{{"error_key", "error.delivery.no_email"}}));
  sql("UPDATE relations SET email = 'k@x.nl'");
  server.set_setting("default", "smtp_host", "127.0.0.1");
  EXPECT_EQ(run(), 1u);
  EXPECT_EQ(log_rows(), "A|1|email");
}

TEST_F(Reminders, ScheduledRunSendsEachDueLevelOnce) {
  add_invoice("B", year_month_day(year{2026}, December, day{1}));   // 15 days late: level 1
  add_invoice("C", year_month_day(year{2026}, December, day{14}));  // 2 days late: nothing due
  // A and B. A is 40 days late but still gets level 1, because levels are taken in order.
  EXPECT_EQ(run(), 2u);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(smtp.messages().size(), 2u);
  EXPECT_EQ(rows("SELECT invoice_id, level_ordinal FROM dunning_log ORDER BY invoice_id"), "A|1\nB|1");
  sql("UPDATE invoices SET status = 'cancelled' WHERE id = 'A'");
  // On this day B is 40 days late and had level 1 25 days ago, so level 2 is due; C is 27 days
  // late and starts at level 1.
  clock->set_today(year_month_day(year{2027}, January, day{10}));
  EXPECT_EQ(run(), 2u);  // B's level 2 and C's level 1; the cancelled A gets nothing
  EXPECT_EQ(rows("SELECT invoice_id, level_ordinal FROM dunning_log ORDER BY invoice_id, level_ordinal"),
            "A|1\nB|1\nB|2\nC|1");
}

TEST_F(Reminders, AManualSendRacingARunSendsOnce) {
  // Clearing the log makes level 1 due again in each round, while messages pile up, hence the
  // count taken before. Either thread may win, so the test ignores what both return and checks
  // that one row and one mail result.
  for (int round = 0; round < 5; ++round) {
    sql("DELETE FROM dunning_log");
    const std::size_t before = smtp.messages().size();
    std::thread manual([&] { send("A"); });
    std::thread scheduled([&] { run(); });
    manual.join();
    scheduled.join();
    EXPECT_EQ(log_rows(), "A|1|email");
    EXPECT_EQ(smtp.messages().size(), before + 1);
  }
}

TEST_F(Reminders, LetterDownloadAndTheEngineRoad) {
  const auto r = testing::call(server, "GET", "/api/v1/invoices/A/dunning/pdf");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"aanmaning-2026-A.pdf\"");
  EXPECT_TRUE(r.body.starts_with("%PDF-"));

  // This fixed text can't come from the renderer used above, so finding it in the download proves
  // that the engine was asked.
  test::FakeHttp engine(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("%PDF-1.7 letter", "application/pdf"); });
  server.set_setting("default", "pdf_renderer", "vrel");
  server.set_setting("default", "vrel_url", engine.url());
  EXPECT_EQ(testing::call(server, "GET", "/api/v1/invoices/A/dunning/pdf").body, "%PDF-1.7 letter");
  const json body = json::parse(engine.requests().at(0).body);
  EXPECT_EQ(engine.requests()[0].path, "/render");
  EXPECT_EQ(body["to"], "pdf-ua");
  EXPECT_EQ(body["template"]["meta"]["title"], "Aanmaning");
  EXPECT_EQ(body["data"]["klant"], "Klant");
  EXPECT_EQ(body["data"]["adres"], " Kerkstraat 1 , 1234 AB");  // street as stored, then postcode and city trimmed
  EXPECT_EQ(body["data"]["factuurnummer"], "2026-A");
  EXPECT_EQ(body["data"]["afzender"], "Mijn bedrijf");
  EXPECT_FALSE(body["data"]["alineas"].empty());

  // An engine answer that is HTML instead of a PDF fails the download and the send alike, and the
  // send leaves no log row, so the level stays due.
  engine.set_handler([](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
  EXPECT_EQ(call(server, "GET", "/api/v1/invoices/A/dunning/pdf").json, (json{{"error_key", "error.vrel.failed"}}));
  EXPECT_EQ(send("A").json, (json{{"error_key", "error.vrel.failed"}}));
  EXPECT_EQ(log_rows(), "");
}

}  // namespace
}  // namespace kestrune::api::testing
