// Editing and deleting a draft while the finalize route numbers it: whichever commits first,
// a numbered document is never turned back into a draft nor removed, and no number is lost.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "api/invoices_fixture.hpp"

namespace kestrune::api::testing::documents {
namespace {

// Every round starts from a fresh draft, so one run tries 40 interleavings. The first test also
// uses it as the expected count of numbers, since each of its finalizes must succeed.
constexpr int kRounds = 40;

TEST_F(DocumentsTest, AnEditRacingAFinalizeNeverUnnumbersTheDocument) {
  constexpr int kEditors = 3;
  json edit = document_body();
  edit["lines"] = json::array({item_line(1, "1", "10"), item_line(2, "4", "2.50", "reduced")});
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = create(document_body());
    // Counts the editors plus the finalizer, so no request goes out before all four threads are
    // running. A count that is too high would leave them waiting for good.
    std::latch start(kEditors + 1);
    // Sized before the threads start, and each editor writes only its own element, so no lock is
    // needed; the replies are read after the joins.
    std::vector<Reply> replies(kEditors);
    Reply finalized;
    std::vector<std::thread> threads;
    for (int e = 0; e < kEditors; ++e) {
      threads.emplace_back([&, e] {
        start.arrive_and_wait();
        replies[e] = call("PUT", "/api/v1/invoices/" + id, edit);
      });
    }
    threads.emplace_back([&] {
      start.arrive_and_wait();
      finalized = call("POST", "/api/v1/invoices/" + id + "/finalize");
    });
    for (auto& t : threads) t.join();

    // An edit that commits first still leaves a draft, so the finalize has to succeed in either
    // order.
    EXPECT_EQ(finalized.status, 200) << finalized.body;

    for (const auto& reply : replies) {
      // An edit may win and get 200, or lose and be refused for this one reason; any other answer
      // fails the test.
      if (reply.status != 200) {
        EXPECT_EQ(reply.json, json({{"error_key", "error.invoice.not_draft"}})) << reply.body;
      }
    }
    ASSERT_EQ(rows("SELECT status, number IS NOT NULL FROM invoices WHERE id = '" + id + "'"), "sent|1")
        << "round " << round;
  }
  // The counter shows that no number was drawn and lost, the distinct count that none was given
  // twice.
  EXPECT_EQ(rows("SELECT current FROM sequences WHERE name = 'invoice-2025'"), std::to_string(kRounds));
  EXPECT_EQ(rows("SELECT count(DISTINCT number) FROM invoices"), std::to_string(kRounds));
}

TEST_F(DocumentsTest, ADeleteRacingAFinalizeRemovesOnlyADraft) {
  int numbered = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = create(document_body());
    std::latch start(2);
    Reply reply;
    Reply finalized;
    std::thread remover([&] {
      start.arrive_and_wait();
      reply = call("DELETE", "/api/v1/invoices/" + id);
    });
    std::thread finalizer([&] {
      start.arrive_and_wait();
      finalized = call("POST", "/api/v1/invoices/" + id + "/finalize");
    });
    remover.join();
    finalizer.join();

    const std::string row = rows("SELECT status, number IS NOT NULL FROM invoices WHERE id = '" + id + "'");
    if (reply.status == 200) {
      // Removed first: the finalize found no document.
      EXPECT_EQ(finalized.status, 404) << finalized.body;
      EXPECT_EQ(row, "") << "round " << round;
    } else {
      EXPECT_EQ(finalized.status, 200) << finalized.body;
      EXPECT_EQ(reply.json, json({{"error_key", "error.invoice.not_draft"}})) << reply.body;
      EXPECT_EQ(row, "sent|1") << "round " << round;
      ++numbered;
    }
  }
  // Gapless: every number drawn is on a stored document.
  EXPECT_EQ(rows("SELECT count(*) FROM invoices WHERE number IS NOT NULL"), std::to_string(numbered));
  // If the delete wins every round, no number is drawn and max() may run over no rows; coalesce
  // turns that NULL into 0, which matches `numbered`.
  EXPECT_EQ(rows("SELECT coalesce(max(current), 0) FROM sequences WHERE name = 'invoice-2025'"),
            std::to_string(numbered));
}

}  // namespace
}  // namespace kestrune::api::testing::documents
