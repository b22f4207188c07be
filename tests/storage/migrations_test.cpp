/*
 * Checks the splitting of SQL scripts into statements and the running of migrations on a database.
 * Splitting comes first because the runner tests and the expected statement counts rest on it. The
 * runner is then tried on a complete database, an older one, a script that fails halfway and a
 * record table that cannot be read. The last test searches the built-in scripts for clauses that
 * would upset the transactions the migrations run in.
 */
#include "storage/migrations.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "core/ascii.hpp"

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::LogCapture;
using testing::MigratedDb;
using testing::render_rows;

// Statements rendered as one text: each statement between [ and ].
std::string split(std::string_view script) {
  // The brackets make the cut visible, so a line feed that lands in the wrong statement shows up
  // in the comparison.
  std::string out;
  for (const auto& s : split_sql_statements(script)) out += "[" + s + "]";
  return out;
}

struct SplitCase {
  const char* name;
  const char* script;
  const char* statements;
};

// Cuts fall at line ends only, after a line that ends in a semicolon: "A; B;" on one line stays
// one statement. Whole comment lines are dropped, while a comment after code stays. Blank lines go
// to the statement that follows, and CRLF becomes LF.
TEST(SplitSqlStatements, CutsScriptsAsTheirShapeSays) {
  // A line that is BEGIN, or ends in a space and BEGIN, opens a trigger body where semicolons do
  // not cut. It closes at a line holding just END; in either case of letters, so "END; -- done"
  // leaves it open and swallows what follows. A tab before BEGIN does not open a body.
  const SplitCase cases[] = {
      {"two_statements", "CREATE TABLE a (\n  x\n);\nCREATE TABLE b (y);\n",
       "[CREATE TABLE a (\n  x\n);\n][CREATE TABLE b (y);\n]"},
      {"blank_lines_belong_to_the_next", "A;\n\n\nB;\n", "[A;\n][\n\nB;\n]"},
      {"comment_lines_dropped", "-- head\n  -- indented note\nA\n-- between\n;\n", "[A\n;\n]"},
      {"single_hyphen_is_text", "-\nA;\n", "[-\nA;\n]"},
      {"trailing_comment_stays", "CREATE (x, -- note\n y);\n", "[CREATE (x, -- note\n y);\n]"},
      {"two_on_one_line", "A; B;\n", "[A; B;\n]"},
      {"last_without_semicolon", "A;\nB\n", "[A;\n][B\n]"},
      {"only_comments_and_blanks", "-- a\n\n   \n-- b\n", ""},
      {"empty", "", ""},
      {"crlf_like_lf", "A\r\n;\r\n\r\nB;\r\n", "[A\n;\n][\nB;\n]"},
      {"lone_cr_stays", "A\r;\n", "[A\r;\n]"},
      {"no_final_line_feed", "A;\nB;", "[A;\n][B;\n]"},
      {"unicode_space_trimmed", "\xC2\xA0-- nbsp comment\nA;\xE3\x80\x80\n", "[A;\xE3\x80\x80\n]"},

      {"trigger_body_kept_whole", "CREATE TRIGGER t\nBEGIN\n  SELECT 1;\nEND;\nB;\n",
       "[CREATE TRIGGER t\nBEGIN\n  SELECT 1;\nEND;\n][B;\n]"},
      {"begin_at_line_end", "WHEN x BEGIN\n  SELECT 1;\nEND;\n", "[WHEN x BEGIN\n  SELECT 1;\nEND;\n]"},
      {"small_letter_end_closes", "begin\n  s;\nend;\nB;\n", "[begin\n  s;\nend;\n][B;\n]"},
      {"end_with_comment_does_not_close", "BEGIN\n s;\nEND; -- done\nB;\nEND;\n",
       "[BEGIN\n s;\nEND; -- done\nB;\nEND;\n]"},
      {"begin_words_semicolon_ends", "BEGIN TRANSACTION;\nB;\n", "[BEGIN TRANSACTION;\n][B;\n]"},
      {"tab_before_begin_no_trigger", "WHEN x\tBEGIN\n s;\nB;\n", "[WHEN x\tBEGIN\n s;\n][B;\n]"},
      {"open_trigger_kept_at_end", "BEGIN\n s;\n", "[BEGIN\n s;\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.script), c.statements);
  }
}

TEST(Migrations, EachScriptYieldsItsStatementsInOrder) {
  // The number beside each id is its count of statements. Adding a migration or changing how
  // scripts are split means updating this table.
  const std::pair<const char*, std::size_t> expected[] = {
      {"001_initial", 14},
      {"002_catalog", 2},
      {"003_invoicing", 5},
      {"004_branding", 1},
      {"005_doc_kind", 3},
      {"006_ledger_bookings", 1},
      {"007_payments", 2},
      {"008_relation_segment", 2},
      {"009_dunning", 4},
      {"010_dunning_texts", 1},
      {"011_bankimport", 4},
      {"012_recurring", 2},
      {"013_company_fk_triggers", 7},
      {"014_line_type", 1},
      {"015_api_keys", 3},
      {"016_external_refs", 1},
      {"017_pos", 2},
      {"018_integrations", 2},
      {"019_integration_runs", 2},
      {"020_document_shares", 2},
      {"021_invoice_discount", 1},
      {"022_sepa_mandate", 2},
      {"023_invoice_oss", 1},
      {"024_relation_discount", 1},
      {"025_catalog_tiers", 1},
      {"026_catalog_components", 1},
      {"027_charges", 1},
      {"028_catalog_item_charges", 1},
  };
  auto list = migrations();
  // Stops the test on a different length, since the loop below indexes expected by the position in
  // list.
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(list[i].id, expected[i].first);
    EXPECT_EQ(split_sql_statements(list[i].sql).size(), expected[i].second);
    EXPECT_TRUE(list[i].sql.ends_with(";\n"));
  }
  // Index 12 is 013_company_fk_triggers. Each trigger has semicolons inside its body, so a wrong
  // cut would yield pieces without this beginning or end. The leading line feed is the blank line
  // before the trigger, which goes to the statement after it.
  for (const auto& s : split_sql_statements(list[12].sql)) {
    EXPECT_TRUE(s.starts_with("\nCREATE TRIGGER IF NOT EXISTS trg_")) << s;
    EXPECT_TRUE(s.ends_with("company');\nEND;\n")) << s;
  }
}

TEST(Migrations, SecondRunChangesNothingAndLeavesUnknownIdsAlone) {
  MigratedDb db(MigratedDb::Where::File);
  // An id that the list of migrations does not know must be neither removed nor taken as an error.
  // It also explains the 29 below: 28 known migrations and this one.
  db.exec("INSERT INTO schema_migrations (id, applied_at) VALUES ('999_from_a_newer_version', 'x')");
  const std::string dump = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  const std::string records = "SELECT id, applied_at FROM schema_migrations ORDER BY id";
  const auto schema_before = db.rows(dump);
  const auto records_before = db.rows(records);
  run_migrations(db.pool());
  EXPECT_EQ(db.rows(dump), schema_before);
  EXPECT_EQ(db.rows(records), records_before);
  EXPECT_EQ(db.rows("SELECT count(*) FROM schema_migrations"), "29");
}

TEST(Migrations, AnOlderDatabaseGetsTheMissingOnesInOrder) {
  auto pool = Pool::open("sqlite::memory:");
  // Stops just before the script with the company triggers, so the relation is inserted into an
  // older schema. The second run then adds the other 16 migrations, which makes 28 records and 7
  // triggers while the row stays.
  run_migrations(pool, migrations().first(12));
  pool.acquire().db().exec("INSERT INTO relations (company_id, id, name) VALUES ('default', 'r1', 'Old')");
  run_migrations(pool);
  auto lease = pool.acquire();
  EXPECT_EQ(render_rows(lease.db(), "SELECT count(*) FROM schema_migrations"), "28");
  EXPECT_EQ(render_rows(lease.db(), "SELECT name, segment FROM relations"), "Old|zakelijk");
  EXPECT_EQ(render_rows(lease.db(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "7");
}

// Runs three migrations of which the second fails in its last statement. The first must stay, the
// second must vanish with its new table and its added column, and the third must not start.
TEST(Migrations, AFailingMigrationLeavesNoTraceAndStopsTheRun) {
  // 205 characters, five of them two bytes long: the log keeps the first 200 characters.
  const std::string long_bad =
      "SELEKT '" + std::string(190, 'x') + std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9") + "';";
  // The first two statements succeed before the third fails, so there is real work to undo: table
  // t_b and column x of t_a.
  const std::string bad_script =
      "-- fails in its third statement\nCREATE TABLE IF NOT EXISTS t_b (\n  y\n);\n\nALTER TABLE t_a ADD COLUMN x "
      "TEXT;\n" +
      long_bad + "\n";
  const Migration list[] = {
      {"100_a", "CREATE TABLE IF NOT EXISTS t_a (\n  v\n);\n"},
      {"101_b", bad_script},
      {"102_c", "CREATE TABLE IF NOT EXISTS t_c (\n  z\n);\n"},
  };
  auto pool = Pool::open("sqlite::memory:");
  LogCapture log;
  try {
    run_migrations(pool, list);
    FAIL() << "no error";
  } catch (const MigrationError& e) {
    EXPECT_EQ(std::string(e.what()), "migratie mislukt: 101_b: near \"SELEKT\": syntax error");
  }
  // Takes a connection for the length of one query only, so none is held while run_migrations uses
  // the pool again.
  auto rows = [&](const char* sql) { return render_rows(pool.acquire().db(), sql); };
  EXPECT_EQ(rows("SELECT id FROM schema_migrations"), "100_a");
  EXPECT_EQ(rows("SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 't_%'"), "t_a");
  EXPECT_EQ(rows("SELECT group_concat(name) FROM pragma_table_info('t_a')"), "v");

  // substr counts bytes: 202 bytes hold 200 characters here. A log cut at 200 bytes would keep one
  // accented letter fewer and fail the comparison.
  const std::string logged_statement = long_bad.substr(0, 190 + 8 + 4);  // 198 ASCII + 2 two-byte characters
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "error Migration '101_b' FAILED: near \"SELEKT\": syntax error\n  statement: " + logged_statement);

  // Once repaired, the migration runs whole: its ALTER does not meet a column left behind.
  const std::string fixed_script = bad_script.substr(0, bad_script.size() - long_bad.size() - 1);
  const Migration repaired[] = {list[0], {"101_b", fixed_script}, list[2]};
  // 100_a is already recorded and is skipped. If column x had survived the failed run, the ALTER
  // would now fail on a duplicate column.
  run_migrations(pool, repaired);
  EXPECT_EQ(rows("SELECT group_concat(id) FROM schema_migrations"), "100_a,101_b,102_c");
  EXPECT_EQ(rows("SELECT group_concat(name) FROM pragma_table_info('t_a')"), "v,x");
}

// Without the record of applied ids the runner cannot know what is left to do, so it must stop
// before it creates a table.
TEST(Migrations, AnUnreadableRecordStopsBeforeAnyMigration) {
  auto pool = Pool::open("sqlite::memory:");
  // A view of that name passes the CREATE ... IF NOT EXISTS and fails when read.
  pool.acquire().db().exec("CREATE VIEW schema_migrations AS SELECT abs(-9223372036854775807 - 1) AS id");
  try {
    run_migrations(pool);
    FAIL() << "no error";
  } catch (const MigrationError& e) {
    // The message names no migration id, unlike the one for a failing script, because none had
    // been started.
    EXPECT_EQ(std::string(e.what()), "migratie mislukt: integer overflow");
  }
  EXPECT_EQ(render_rows(pool.acquire().db(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "0");
}

// The clauses the commit groups cannot live with (migrations.hpp), in a statement whose
// letters are upper-cased and whose white space is one space; empty when there is none.
std::string group_breaking_clause(const std::string& statement) {
  // Matches against text already flattened to capitals and single spaces, so the patterns need
  // just one spelling each. RAISE may have one space on either side of its bracket.
  static const std::regex kBreaking(R"(INITIALLY DEFERRED|ON CONFLICT ROLLBACK|OR ROLLBACK|RAISE ?\( ?ROLLBACK)");
  std::string flat = core::ascii_upper(std::regex_replace(statement, std::regex(R"(\s+)"), " "));
  std::smatch found;
  return std::regex_search(flat, found, kBreaking) ? found.str() : "";
}

TEST(Migrations, NoScriptDefersAForeignKeyOrRollsBackAWholeTransaction) {
  // Tries the helper on known statements first. Without them, a pattern that never matched would
  // let the search through the scripts pass. The last case shows that DEFERRABLE INITIALLY
  // IMMEDIATE is allowed.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE TABLE a (p TEXT REFERENCES p (id) DEFERRABLE\n  initially deferred);", "INITIALLY DEFERRED"},
      {"CREATE TABLE a (k TEXT UNIQUE ON CONFLICT ROLLBACK);", "ON CONFLICT ROLLBACK"},
      {"INSERT OR ROLLBACK INTO a VALUES (1);", "OR ROLLBACK"},
      {"CREATE TRIGGER t BEFORE DELETE ON a BEGIN SELECT RAISE (ROLLBACK, 'no'); END;", "RAISE (ROLLBACK"},
      {"CREATE TABLE a (p TEXT REFERENCES p (id) DEFERRABLE INITIALLY IMMEDIATE ON DELETE CASCADE);", ""},
  };
  for (const auto& [sql, clause] : cases) EXPECT_EQ(group_breaking_clause(sql), clause) << sql;
  for (const auto& migration : migrations()) {
    for (const auto& statement : split_sql_statements(migration.sql)) {
      EXPECT_EQ(group_breaking_clause(statement), "") << migration.id << ": " << statement;
    }
  }
}

}  // namespace
}  // namespace kestrune::storage
