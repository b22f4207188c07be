// The recurring routes over HTTP and the scheduler's company steps, in single-user mode, on a
// fixed today (2026-03-10).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <nlohmann/json.hpp>

#include "api/account_users.hpp"
#include "api/api_fixture.hpp"
#include "api/mail_settings.hpp"
#include "api/scheduler.hpp"
#include "storage/company_store.hpp"
#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"
#include "storage/seeds.hpp"
#include "support/fake_http.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::api::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;

// Quantity and price are strings. Tests put a word in their place to get a template that can be
// saved but not invoiced.
json line() {
  return {{"line_nr", 1}, {"description", "Hosting"}, {"quantity", "1"}, {"unit_price", "25.00"}, {"vat", "standard"}};
}

// A template body for relation "000001", due today.
json template_body(const std::string& title = "Hosting") {
  // Start date and next run are both the fixed today, so a template saved from this body is due at
  // once. A test that wants another due date changes the start date or, after saving, the row
  // itself.
  return {{"relation_id", "000001"},
          {"title", title},
          {"start_date", "2026-03-10"},
          {"next_run", "2026-03-10"},
          {"lines", json::array({line()})}};
}

// Runs as a single user, which is why the calls below pass an empty session. The clock stands
// still, so the dates expected in the tests can be written out in full.
class RecurringRoutes : public ::testing::Test {
 protected:
  RecurringRoutes()
      : server(build_router(),
               {.single_user = true,
                .clock = std::make_shared<core::FixedClock>(year_month_day(year{2026}, March, day{10}))}) {
    // The companies have to exist before the relations that are inserted for them.
    server.write([](storage::Tx& tx) {
      storage::ensure_company(tx, "acme", "Acme");
      storage::ensure_company(tx, "beta", "Beta");
    });
    // The same relation id in all three companies, so one template body can be saved under any of
    // them.
    sql("INSERT INTO relations (company_id, id, name) VALUES ('default', '000001', 'Klant'), "
        "('acme', '000001', 'Klant'), ('beta', '000001', 'Klant')");
  }

  Reply post(const std::string& path, const json& body) const { return call(server, "POST", path, "", body.dump()); }
  Reply get(const std::string& path) const { return call(server, "GET", path); }
  // Saves through the route; the id.
  std::string save(const json& body, const std::string& query = "") const {
    // The company is chosen by the query, for example "?company_id=acme". Without one the template
    // goes to "default".
    const auto reply = post("/api/v1/recurring" + query, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json.value("id", "");
  }
  void sql(const std::string& statement) const { testing::exec(server, statement); }
  std::string rows(const std::string& query) const { return testing::rows(server, query); }

  TestServer server;
};

TEST_F(RecurringRoutes, TemplatesAreSavedReadListedAndDeleted) {
  EXPECT_EQ(get("/api/v1/recurring").json, json({{"items", json::array()}}));

  // A new template starts at its start date; the body's company is not the one stored.
  json first = template_body("beta");
  // These three lines differ from what should be stored: the company is ignored, and the next run
  // of 1 May gives way to the start date, 31 March.
  first["company_id"] = "acme";
  first["start_date"] = "2026-03-31";
  first["next_run"] = "2026-05-01";
  EXPECT_EQ(post("/api/v1/recurring", first).json, json({{"id", "0001"}, {"status", "saved"}}));
  save(template_body("Alpha"));
  save(template_body("alpha"));

  json stored = get("/api/v1/recurring/0001").json;
  EXPECT_EQ(stored["lines"][0]["unit_price"], "25.00");
  // The price was checked just before. Without the lines, the rest can be compared as one object,
  // including the defaults for what wasn't sent, such as monthly, 30 days and EUR.
  stored.erase("lines");
  EXPECT_EQ(stored, json({{"active", true},
                          {"auto_send", false},
                          {"company_id", "default"},
                          {"currency", "EUR"},
                          {"end_date", nullptr},
                          {"frequency", "monthly"},
                          {"id", "0001"},
                          {"next_run", "2026-03-31"},
                          {"notes", nullptr},
                          {"payment_term_days", 30},
                          {"prices_include_vat", false},
                          {"reference", nullptr},
                          {"relation_id", "000001"},
                          {"start_date", "2026-03-31"},
                          {"title", "beta"}}));

  // Saved under its id, next_run stays as sent.
  first["id"] = "0001";
  // With an id the save is an update, and now the 1 May that was ignored at first is kept.
  save(first);
  EXPECT_EQ(get("/api/v1/recurring/0001").json["next_run"], "2026-05-01");

  // The titles come back in order of name, although beta was saved first.
  std::string titles;
  const auto list = get("/api/v1/recurring");
  for (const auto& t : list.json["items"]) titles += t["title"].get<std::string>() + ",";
  EXPECT_EQ(titles, "Alpha,alpha,beta,");
  // The list of acme is empty, which confirms that the company named in the body had no say.
  EXPECT_EQ(get("/api/v1/recurring?company_id=acme").json, json({{"items", json::array()}}));

  EXPECT_EQ(call(server, "DELETE", "/api/v1/recurring/0001").json, json({{"status", "deleted"}}));
  const auto gone = get("/api/v1/recurring/0001");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json, error_key("error.not_found"));
  // Deleting what is already gone gives the same answer as the first time, whereas reading it
  // gives a 404.
  EXPECT_EQ(call(server, "DELETE", "/api/v1/recurring/0001").json, json({{"status", "deleted"}}));
}

TEST_F(RecurringRoutes, SaveRefusals) {
  json no_next_run = template_body();
  no_next_run.erase("next_run");
  // A missing member is refused with 422 while the body is read; the rule checked next answers
  // 400.
  EXPECT_EQ(post("/api/v1/recurring", no_next_run).status, 422);
  json first_check = template_body();
  // Two things are wrong here, the relation and the empty lines. The reply names the relation, so
  // that is checked first.
  first_check["relation_id"] = "";
  first_check["lines"] = json::array();
  const auto refused = post("/api/v1/recurring", first_check);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, error_key("error.invoice.no_relation"));
  json early_end = template_body();
  // One day before the start date, the nearest date that has to be refused.
  early_end["end_date"] = "2026-03-09";
  EXPECT_EQ(post("/api/v1/recurring", early_end).json, error_key("error.recurring.end_before_start"));
  json foreign = template_body();
  foreign["relation_id"] = "999999";
  const auto unknown = post("/api/v1/recurring", foreign);
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.json, error_key("error.internal"));
  EXPECT_EQ(rows("SELECT count(*) FROM recurring_templates"), "0");
}

TEST_F(RecurringRoutes, TheRunInvoicesDueTemplatesAndFinalizesAutoSendOnes) {
  EXPECT_EQ(post("/api/v1/recurring/run", json::object()).json,
            json({{"generated", 0}, {"items", json::array()}, {"status", "ok"}}));
  test::FakeHttp receiver;
  server.set_setting("default", "webhook_url", receiver.url("/hook"));

  json draft = template_body("Concept");
  draft["payment_term_days"] = 14;
  // A new template takes its start date as next run, so this one has been due since 1 March,
  // whatever the body says.
  draft["start_date"] = "2026-03-01";
  const std::string draft_id = save(draft);
  json sent = template_body("Verstuurd");
  sent["auto_send"] = true;
  sent["frequency"] = "weekly";
  const std::string sent_id = save(sent);
  save(template_body("Later"));
  // Moved to tomorrow by SQL: saved as new, the template is due on its start date, which is today.
  // The run must leave it alone.
  sql("UPDATE recurring_templates SET next_run = '2026-03-11' WHERE title = 'Later'");

  const auto run = post("/api/v1/recurring/run", json::object());
  ASSERT_EQ(run.status, 200) << run.body;
  // ASSERT, because the ids are taken from the two items by index.
  ASSERT_EQ(run.json["items"].size(), 2u);
  const std::string draft_invoice = run.json["items"][0]["invoice_id"];
  const std::string sent_invoice = run.json["items"][1]["invoice_id"];
  // The invoice ids can't be known beforehand, so they are read from the answer and put back into
  // the expected object. All the other values are fixed.
  EXPECT_EQ(run.json, json({{"generated", 2},
                            {"items",
                             {{{"invoice_id", draft_invoice},
                               {"number", nullptr},
                               {"sent", false},
                               {"template_id", draft_id},
                               {"title", "Concept"}},
                              {{"invoice_id", sent_invoice},
                               {"number", "2026-0001"},
                               {"sent", true},
                               {"template_id", sent_id},
                               {"title", "Verstuurd"}}}},
                            {"status", "ok"}}));
  // Both invoices are dated today, also the one that was due on 1 March. The terms give 10 March +
  // 14 days = 24 March and + 30 days = 9 April. The draft has no number, and its null sorts first.
  EXPECT_EQ(rows("SELECT issue_date, due_date, status, coalesce(number, '-') FROM invoices ORDER BY number"),
            "2026-03-10|2026-03-24|draft|-\n2026-03-10|2026-04-09|sent|2026-0001");
  // The next period counts from the date that was due, not from today: 1 March plus a month is 1
  // April. The weekly one goes from 10 to 17 March, and the last is unchanged.
  EXPECT_EQ(rows("SELECT group_concat(next_run) FROM (SELECT next_run FROM recurring_templates ORDER BY id)"),
            "2026-04-01,2026-03-17,2026-03-11");

  // The event is delivered apart from the reply, so it has to be waited for before it can be read.
  // The draft raises no event, so the one that arrives belongs to the sent invoice.
  ASSERT_TRUE(receiver.wait_for_requests(1, seconds(10)));
  const auto event = json::parse(receiver.requests().at(0).body);
  EXPECT_EQ(event["event"], "invoice.finalized");
  EXPECT_EQ(event["id"], sent_invoice);
  // Both templates now have a next run after today, so a repeated run finds nothing.
  EXPECT_EQ(post("/api/v1/recurring/run", json::object()).json["generated"], 0);
}

TEST_F(RecurringRoutes, TheRunAnswersTheFirstFailure) {
  save(template_body("Goed"));
  json broken = template_body("Kapot");
  // Saving doesn't check the price, so the mistake comes out when the template is invoiced.
  broken["lines"][0]["unit_price"] = "veel";
  broken["start_date"] = "2026-03-09";
  save(broken);
  // Makes the good template due before the broken one, 1 March against 9 March, so it is handled
  // before the failure.
  sql("UPDATE recurring_templates SET next_run = '2026-03-01' WHERE title = 'Goed'");

  const auto failed = post("/api/v1/recurring/run", json::object());
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.json, error_key("error.invoice.invalid_price"));
  // What was done before the failure stays: Goed has its invoice and moves on a month. Kapot keeps
  // its date and is therefore still due.
  EXPECT_EQ(rows("SELECT title, next_run FROM recurring_templates ORDER BY title"),
            "Goed|2026-04-01\nKapot|2026-03-09");
  EXPECT_EQ(rows("SELECT count(*) FROM invoices"), "1");
}

// The run route and a scheduler tick over the same 30 due auto-send templates at once: each
// template is invoiced once, the numbers run 1..30 without a repeat, and each invoice raises
// one event.
TEST_F(RecurringRoutes, ARunAndATickAtOnceInvoiceEachPeriodOnce) {
  constexpr int kTemplates = 30;
  test::FakeHttp receiver;
  server.set_setting("default", "webhook_url", receiver.url("/hook"));
  // The setting governs the tick; the run route works without it, as the tests above show. The
  // other companies are switched off to keep the tick to the same templates as the run.
  server.set_setting("default", "recurring_auto", "true");
  server.set_setting("acme", "recurring_auto", "false");
  server.set_setting("beta", "recurring_auto", "false");
  json body = template_body();
  body["auto_send"] = true;
  // The body has no id, so each save makes a new template.
  for (int i = 0; i < kTemplates; ++i) save(body);

  Reply run;
  // `run` is written by the thread and may be read only after the join. How the 30 templates are
  // divided between the two is a matter of timing, so the checks look at the totals.
  std::thread request([&] { run = post("/api/v1/recurring/run", json::object()); });
  scheduler_tick(server.state());
  request.join();

  ASSERT_EQ(run.status, 200) << run.body;
  // 30 different numbers between 0001 and 0030 leave no room for a gap or a repeat.
  EXPECT_EQ(rows("SELECT count(*), count(DISTINCT number), min(number), max(number) FROM invoices"),
            "30|30|2026-0001|2026-0030");
  // One month on for all of them. A template handled twice would stand at 10 May.
  EXPECT_EQ(rows("SELECT count(*) FROM recurring_templates WHERE next_run = '2026-04-10'"), "30");
  EXPECT_EQ(rows("SELECT current FROM sequences WHERE name = 'invoice-2026'"), "30");
  // Events may still be on their way, so counting before the server is idle could miss some and
  // could also miss a surplus one.
  server.wait_idle();
  EXPECT_EQ(receiver.request_count(), static_cast<std::size_t>(kTemplates));
}

// Captures the scheduler's log lines ("level message") while it lives.
class SchedulerLog {
 public:
  // The buffer holds the last 32 lines. A logger that already has the name is dropped first,
  // because registering a name twice throws. The object has to exist before the tick whose lines a
  // test wants to see.
  SchedulerLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
    sink_->set_pattern("%l %v");
    spdlog::drop(core::kSchedulerLog);
    spdlog::register_logger(std::make_shared<spdlog::logger>(core::kSchedulerLog, sink_));
  }
  ~SchedulerLog() { spdlog::drop(core::kSchedulerLog); }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    // The formatted text ends in a line break, which is cut off so that tests can compare the bare
    // message.
    for (auto& l : lines) l.pop_back();
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(RecurringRoutes, ATickRunsTheTemplatesOfCompaniesThatSwitchedRecurringOn) {
  // "True" with a capital doesn't switch it on. With beta left unset, acme is the one company
  // whose templates may run, though all three have one due.
  server.set_setting("default", "recurring_auto", "True");
  server.set_setting("acme", "recurring_auto", "true");
  save(template_body(), "?company_id=acme");
  save(template_body(), "?company_id=acme");
  save(template_body(), "?company_id=beta");
  save(template_body());

  SchedulerLog log;
  scheduler_tick(server.state());
  EXPECT_EQ(rows("SELECT company_id, count(*) FROM invoices GROUP BY company_id"), "acme|2");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info scheduler: 2 herhaalfactu(u)r(en) gegenereerd voor acme"});

  // Nothing due: nothing logged.
  scheduler_tick(server.state());
  // The log still holds the line of the first tick, so a count of one means that the second added
  // nothing.
  EXPECT_EQ(log.lines().size(), 1u);
}

// A recurring step that fails is logged at warn, and the same company's dunning step still
// sends its reminder.
TEST_F(RecurringRoutes, AFailedRecurringStepLeavesTheDunningStepToRun) {
  // A plain mail server, without STARTTLS or a login, so the reminder can be delivered with simple
  // settings.
  test::FakeSmtp smtp{{.offer_starttls = false, .auth = ""}};
  server.set_setting("acme", "recurring_auto", "true");
  server.set_setting("acme", "dunning_auto", "true");
  testing::send_mail_through(server, smtp, "acme");
  // The reminder needs dunning levels to choose from, and an address to go to, which the next
  // statement adds.
  server.write([](storage::Tx& tx) { storage::seed_dunning_defaults(tx, "acme"); });
  sql("UPDATE relations SET email = 'k@x.nl' WHERE company_id = 'acme'");
  // Written to the store directly, as an invoice already sent and due on 1 February, 37 days
  // before the fixed today.
  auto overdue = storage::testing::sample_invoice("acme", "late");
  overdue.number = "2026-0001";
  overdue.status = domain::InvoiceStatus::sent;
  overdue.due_date = year_month_day(year{2026}, February, day{1});
  server.write([&](storage::Tx& tx) { storage::insert_invoice(tx, overdue); });
  json broken = template_body();
  broken["lines"][0]["quantity"] = "veel";
  save(broken, "?company_id=acme");

  SchedulerLog log;
  scheduler_tick(server.state());
  // The order of the lines shows the order of the steps: the recurring step fails first, and the
  // dunning step follows for the same company.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning scheduler: herhaalfacturen voor acme faalden: "
                                                   "Validation(\"error.invoice.invalid_quantity\")",
                                                   "info scheduler: 1 aanmaning(en) verstuurd voor acme"}));
  EXPECT_EQ(rows("SELECT invoice_id, level_ordinal FROM dunning_log"), "late|1");
  EXPECT_EQ(smtp.messages().size(), 1u);
  // The failed template keeps its date, so it is still due at the next tick.
  EXPECT_EQ(rows("SELECT next_run FROM recurring_templates"), "2026-03-10");
}

}  // namespace
}  // namespace kestrune::api::testing
