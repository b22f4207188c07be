/*
 * Checks creating, updating, reading and listing relations against a migrated database file. Tests
 * build records with named(), pass them to the relations functions and compare what comes back, or
 * what plain SQL finds in the table. Ids belong to one company: a blank id is drawn from that
 * company's counter, a given one is kept, and neither may collide with a stored one. GoogleTest
 * makes a new fixture per test, so no rows carry over.
 */
#include "service/relations.hpp"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/samples.hpp"

namespace kestrune::service {
namespace {

using domain::Relation;
using storage::testing::add_relation;
using storage::testing::error_of;
using storage::testing::MigratedDb;

Relation named(const std::string& name, const std::string& id = "", const std::string& company = "acme") {
  Relation r;
  r.company_id = company;
  r.id = id;
  r.name = name;
  return r;
}

class RelationService : public ::testing::Test {
 protected:
  MigratedDb db{MigratedDb::Where::File};
};

TEST_F(RelationService, ABlankNameIsRefusedAndBlanksAroundAreKept) {
  // The last two are blanks of more than one byte in UTF-8, so a check for ASCII white space alone
  // would let them through.
  for (const char* blank : {"", "   ", "\t\n", "\xc2\xa0", "\xe3\x80\x80"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(error_of([&] { validate_relation(named(blank)); }), "Validation: error.relation.name_required");
    EXPECT_EQ(error_of([&] { relations::create(db.pool(), named(blank)); }),
              "Validation: error.relation.name_required");
  }
  const auto id = relations::create(db.pool(), named("  Bakker  "));
  EXPECT_EQ(relations::get(db.pool(), "acme", id)->name, "  Bakker  ");
}

TEST_F(RelationService, CreateDrawsTheNextFreeCounterIdForABlankId) {
  // The counter holds the last id given out, so 41 leads to 000042.
  ASSERT_EQ(db.exec("INSERT INTO sequences (company_id, name, current) VALUES ('acme', 'relation', 41)"), "");
  EXPECT_EQ(relations::create(db.pool(), named("Een")), "000042");
  EXPECT_EQ(relations::create(db.pool(), named("Twee", " \t")), "000043");
  add_relation(db, "acme", "000044");  // given earlier by hand
  // The counter would give 000044, which is taken, so the draw moves on to 000045.
  EXPECT_EQ(relations::create(db.pool(), named("Drie")), "000045");
  EXPECT_EQ(relations::create(db.pool(), named("Elders", "", "other")), "000001");
}

TEST_F(RelationService, AGivenIdIsKeptAsSuppliedAndMayNotBeTaken) {
  EXPECT_EQ(relations::create(db.pool(), named("Een", " K-1")), " K-1");
  // The message has two spaces: one from the text and one that belongs to the id.
  EXPECT_EQ(error_of([&] { relations::create(db.pool(), named("Twee", " K-1")); }), "AlreadyExists: Relation  K-1");
  EXPECT_EQ(relations::create(db.pool(), named("Elders", " K-1", "other")), " K-1");
  EXPECT_EQ(relations::get(db.pool(), "acme", " K-1")->name, "Een");
}

TEST_F(RelationService, CreateInsideACallersTransactionIsUndoneWithIt) {
  {
    auto tx = db.pool().write();
    EXPECT_EQ(relations::create(tx, named("Een")), "000001");
  }  // rolled back
  EXPECT_EQ(db.rows("SELECT count(*) FROM relations"), "0");
  // The rollback took back the counter too, so 000001 is drawn again.
  EXPECT_EQ(relations::create(db.pool(), named("Een")), "000001");
}

TEST_F(RelationService, UpdateOverwritesAnExistingRelationOnly) {
  Relation r = named("Oud", "000001");
  r.email = "oud@example.nl";
  relations::create(db.pool(), r);
  Relation changed = named("Nieuw", "000001");
  relations::update(db.pool(), changed);
  // The whole record is replaced: changed has no email, so the old one is gone.
  EXPECT_EQ(relations::get(db.pool(), "acme", "000001"), changed);

  EXPECT_EQ(error_of([&] { relations::update(db.pool(), named("X", "000002")); }), "NotFound: Relation 000002");
  EXPECT_EQ(error_of([&] { relations::update(db.pool(), named("X", "000001", "other")); }),
            "NotFound: Relation 000001");
  EXPECT_EQ(error_of([&] { relations::update(db.pool(), named(" ", "000001")); }),
            "Validation: error.relation.name_required");
  EXPECT_EQ(db.rows("SELECT company_id, id, name FROM relations"), "acme|000001|Nieuw");
}

TEST_F(RelationService, ListSearchesTheCompanysRelations) {
  relations::create(db.pool(), named("Zeta"));
  relations::create(db.pool(), named("alpha"));
  relations::create(db.pool(), named("Zeta elders", "", "other"));
  std::string names;
  // The search text is trimmed and matched without regard to case, and the other company's Zeta
  // stays out.
  for (const auto& r : relations::list(db.pool(), "acme", std::string(" ZE "))) names += r.name + ",";
  EXPECT_EQ(names, "Zeta,");
  EXPECT_EQ(relations::list(db.pool(), "acme", std::nullopt).size(), 2u);
}

TEST_F(RelationService, ConcurrentCreatesGetDistinctStoredIds) {
  add_relation(db, "acme", "000003");
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  // Sized before the threads start and not resized after, so each thread can fill its own inner
  // vector without a lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(relations::create(db.pool(), named("Klant")));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(distinct.count("000003"), 0u);
  // The 30 created rows and the one added by hand, 000003, which the draws had to step over.
  EXPECT_EQ(db.rows("SELECT count(*) FROM relations"), std::to_string(kThreads * kEach + 1));
}

}  // namespace
}  // namespace kestrune::service
