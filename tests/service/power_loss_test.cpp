// Power cuts while finalizes commit in groups, as a disk that loses every write not yet synced
// leaves the files (support/test_vfs.hpp). After each cut the database is whole, every
// finalize that was answered is there with its number and its audit row, and the numbers
// have no gaps.
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/numbering_checks.hpp"

#include "service/background_work.hpp"
#include "service/documents.hpp"
#include "service/env.hpp"
#include "service/finalize.hpp"
#include "storage/migrations.hpp"
#include "storage/samples.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::service {
namespace {

using kestrune::testing::pool_rows;
using storage::testing::sample_invoice;
using storage::testing::TempDir;

TEST(PowerLoss, EveryAnsweredFinalizeOutlivesACutAndTheDatabaseStaysWhole) {
  constexpr int kCuts = 20;
  constexpr int kClients = 8;
  constexpr int kDraftsPerCut = 48;
  testing::TestVfs vfs;
  TempDir dir;
  core::SecretKey key{};
  const auto clock = std::make_shared<core::SystemClock>();
  BackgroundWork work;
  std::mt19937 random(43);
  std::vector<std::pair<std::string, std::string>> answered;  // id, number
  std::atomic<int> refused{0};                                // finalizes the cut failed

  for (int cut = 0; cut < kCuts; ++cut) {
    SCOPED_TRACE(cut);
    std::vector<std::string> drafts;
    {
      auto pool = storage::Pool::open(dir.url());
      if (cut == 0) {
        storage::run_migrations(pool);
        pool.acquire().db().exec("INSERT INTO relations (company_id, id, name) VALUES ('acme', '000001', 'Klant')");
      }
      const Env env{pool, key, *clock, work};
      auto tx = pool.write();
      for (int i = 0; i < kDraftsPerCut; ++i) drafts.push_back(create_document(tx, sample_invoice("acme", "")));
      tx.commit();

      std::atomic<int> next{0};
      std::atomic<bool> one_answered{false};
      std::mutex answered_mutex;
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
          for (int i; (i = next.fetch_add(1)) < kDraftsPerCut;) {
            try {
              const std::string number = finalize_document(env, "acme", drafts[i]);
              std::lock_guard lock(answered_mutex);
              answered.emplace_back(drafts[i], number);
              one_answered = true;
            } catch (const core::ApiError& e) {
              // After the cut: not answered, so it may be there or not.
              EXPECT_EQ(e.kind(), core::ApiError::Kind::Storage) << e.display();
              ++refused;
            }
          }
        });
      }
      // The cut comes while groups commit: after the first answer, however slow the machine.
      while (!one_answered && next < kDraftsPerCut) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      vfs.cut();
      for (auto& t : clients) t.join();
    }
    vfs.power_on();

    auto pool = storage::Pool::open(dir.url());
    ASSERT_EQ(pool_rows(pool, "PRAGMA integrity_check"), "ok");
    for (const auto& [id, number] : answered) {
      ASSERT_EQ(pool_rows(pool, "SELECT number FROM invoices WHERE id = '" + id + "'"), number) << id;
    }
    kestrune::testing::expect_gapless_audited_numbers(pool);
  }
  EXPECT_GT(answered.size(), 0u);
  // Cuts that came only once every finalize had been answered would prove nothing.
  EXPECT_GT(refused.load(), 0);
}

}  // namespace
}  // namespace kestrune::service
