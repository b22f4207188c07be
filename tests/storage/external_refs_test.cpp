/*
 * Checks the mapping from a company's external reference to the id of a stored record: who gets a
 * reference first, how exact a lookup is, and how to go back from a record to its reference. The
 * single-threaded tests write and look up through db.tx(), whose work db.rows() commits before it
 * reads. The last test instead opens a write transaction per thread on a file database, to show
 * that a record and its claim stand or fall together.
 */
#include "storage/external_refs.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/charge_store.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

constexpr const char* kAt = "2025-03-01T10:00:00.123+00:00";

TEST(ExternalRefs, FirstMappingWinsAndTheClaimSaysWho) {
  MigratedDb db;
  EXPECT_TRUE(insert_external_ref(db.tx(), "c1", "document", "order-7", "doc-1", kAt));
  // The losing insert differs in both entity and timestamp, so the row compared below shows that
  // neither value overwrites the first.
  EXPECT_FALSE(insert_external_ref(db.tx(), "c1", "document", "order-7", "doc-2", "later"));
  EXPECT_EQ(find_entity_by_external_ref(db.tx(), "c1", "document", "order-7"), "doc-1");
  EXPECT_EQ(db.rows("SELECT entity_id, created_at FROM external_refs"), "doc-1|" + std::string(kAt));
}

TEST(ExternalRefs, MappingsArePerCompanyTypeAndExactText) {
  MigratedDb db;
  EXPECT_TRUE(insert_external_ref(db.tx(), "c1", "relation", "X", "rel-1", kAt));
  EXPECT_TRUE(insert_external_ref(db.tx(), "c1", "document", "X", "doc-1", kAt));
  EXPECT_TRUE(insert_external_ref(db.tx(), "c2", "relation", "X", "rel-9", kAt));
  EXPECT_TRUE(insert_external_ref(db.tx(), "c1", "relation", "x", "rel-2", kAt));
  // An empty text is a value of its own here: the lookup must answer "" and not nullopt, which is
  // kept for a mapping that was never made.
  EXPECT_TRUE(insert_external_ref(db.tx(), "c1", "catalog", "", "", ""));

  struct Case {
    const char* name;
    const char* company;
    const char* type;
    const char* ref;
    std::optional<std::string> entity;
  };
  const Case cases[] = {
      {"relation", "c1", "relation", "X", "rel-1"},
      {"same id as document", "c1", "document", "X", "doc-1"},
      {"other company", "c2", "relation", "X", "rel-9"},
      {"lower case is another id", "c1", "relation", "x", "rel-2"},
      {"empty texts are stored", "c1", "catalog", "", ""},
      {"never registered", "c1", "relation", "Y", std::nullopt},
      {"type not used", "c1", "peppol", "X", std::nullopt},
      {"company without mappings", "c3", "relation", "X", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_entity_by_external_ref(db.tx(), c.company, c.type, c.ref), c.entity);
  }
}

TEST(ExternalRefs, FindExternalRefByRecord) {
  MigratedDb db;
  insert_external_ref(db.tx(), "c1", "peppol", "msg-1", "doc-1", kAt);
  insert_external_ref(db.tx(), "c1", "document", "order-1", "doc-2", kAt);
  // Two references may name one record, since uniqueness is on the reference side. The reverse
  // lookup promises no order between them, so either answer passes below.
  insert_external_ref(db.tx(), "c1", "document", "order-2", "doc-2", kAt);
  EXPECT_EQ(find_external_ref(db.tx(), "c1", "peppol", "doc-1"), "msg-1");
  auto either = find_external_ref(db.tx(), "c1", "document", "doc-2");
  ASSERT_TRUE(either);
  EXPECT_TRUE(*either == "order-1" || *either == "order-2") << *either;
  EXPECT_EQ(find_external_ref(db.tx(), "c1", "document", "doc-1"), std::nullopt);
  EXPECT_EQ(find_external_ref(db.tx(), "c2", "peppol", "doc-1"), std::nullopt);
}

// Intake done right: the record and its claim in one write transaction; a lost claim rolls
// the record back. However many callers race, one record is made and everyone ends up with it.
TEST(ExternalRefs, ConcurrentClaimsOfOneReferenceMakeOneRecord) {
  MigratedDb db(MigratedDb::Where::File);
  constexpr int kThreads = 16;
  std::atomic<int> won{0};
  std::mutex mutex;
  std::set<std::string> seen;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      try {
        auto tx = db.pool().write();
        domain::Charge fee;
        fee.company_id = "c1";
        fee.name = "Shop fee " + std::to_string(i);
        fee.amount = "1";
        // The charge is written before the claim is tried, so each loser has a charge to undo.
        // With 16 threads, a count of 1 in charges means 15 were rolled back.
        std::string id = upsert_charge(tx, fee);
        std::string result;
        if (insert_external_ref(tx, "c1", "charge", "shop-42", id, kAt)) {
          tx.commit();
          ++won;
          result = id;
        } else {
          // A loser that finds no mapping adds "?" to seen, which makes the set larger than one
          // and fails the test.
          result = find_entity_by_external_ref(tx, "c1", "charge", "shop-42").value_or("?");
        }  // a lost claim: the transaction is rolled back with the charge it made
        std::lock_guard lock(mutex);
        seen.insert(result);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e.what());
      }
    });
  }
  // The checks below read seen and errors without the mutex, which is sound only once the threads
  // have ended.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM charges"), "1");
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM external_refs"), "1");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen.begin(), db.rows("SELECT id FROM charges"));
  EXPECT_EQ(db.rows("SELECT entity_id FROM external_refs"), *seen.begin());
}

}  // namespace
}  // namespace kestrune::storage
