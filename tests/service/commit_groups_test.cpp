// Write requests that queue while another holds the writer turn share one commit group, and
// each answers as it would alone: a refusal or a constraint failure takes back that request's
// work only, numbers stay gapless and every finalize keeps its audit row.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/background_work.hpp"
#include "service/documents.hpp"
#include "service/env.hpp"
#include "service/finalize.hpp"
#include "storage/migrations.hpp"
#include "storage/samples.hpp"
#include "storage/settings_store.hpp"
#include "support/fake_http.hpp"
#include "support/test_vfs.hpp"

namespace kestrune::service {
namespace {

using namespace std::chrono_literals;
using storage::testing::contains;
using storage::testing::error_of;
using storage::testing::render_rows;
using storage::testing::sample_invoice;
using storage::testing::TempDir;

// Each value is one request made by one thread. FinalizeTwice members all name the same draft,
// FinalizeInvalid names a draft whose lines were deleted, and CreateForeign writes for company
// "other", which has no relation 000001.
enum class Op { Finalize, FinalizeTwice, FinalizeMissing, FinalizeInvalid, Create, CreateForeign };

// The position in members ties a request to its draft and its answer. It says nothing about the
// order in which the threads queue or get their numbers.
struct Case {
  const char* name;
  std::vector<Op> members;
};

// Every case gets its own database. The test takes the writer turn, lets all members queue behind
// it, commits, and then compares the commit count, the answers and the stored rows with what the
// list of members predicts.
TEST(CommitGroups, OnlyTheFailingMemberOfAGroupIsGone) {
  const Case cases[] = {
      {"refused_finalizes_among_good_ones",
       {Op::Finalize, Op::FinalizeMissing, Op::Finalize, Op::FinalizeInvalid, Op::Finalize}},
      {"constraint_failure_among_good_ones", {Op::Create, Op::CreateForeign, Op::Finalize, Op::Create}},
      {"one_draft_finalized_twice", {Op::FinalizeTwice, Op::Finalize, Op::FinalizeTwice}},
  };
  core::SecretKey key{};
  const auto clock = std::make_shared<core::SystemClock>();
  BackgroundWork work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    storage::Pool::Options options;
    options.group_work = 60s;  // every queued request joins the group however slow the machine
    const auto pool = storage::Pool::open(dir.url(), options);
    storage::run_migrations(pool);
    const Env env{pool, key, *clock, work};
    const auto rows = [&](const std::string& sql) {
      auto lease = pool.acquire();
      return render_rows(lease.db(), sql);
    };
    pool.acquire().db().exec("INSERT INTO relations (company_id, id, name) VALUES ('acme', '000001', 'Klant')");
    // Shared by all FinalizeTwice members of the case, so the second one meets a document that
    // already has a number.
    const std::string twice = create_document(pool, sample_invoice("acme", ""));
    const std::string invalid = create_document(pool, sample_invoice("acme", ""));
    // The lines go by plain SQL because create_document refuses a document without lines, so this
    // state can't be reached through the service.
    pool.acquire().db().exec("DELETE FROM invoice_lines WHERE invoice_id = '" + invalid + "'");
    std::vector<std::string> drafts;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      // Every member gets a draft, also those that never use it. The row count at the end relies
      // on that.
      drafts.push_back(create_document(pool, sample_invoice("acme", "")));
    }
    // Read after the setup, so that only the held turn and the group behind it add to the
    // difference checked below.
    const std::size_t commits = pool.commits();

    std::vector<std::string> answers(c.members.size());
    std::vector<std::thread> threads;
    {
      // The turn must be taken before the first thread starts. Otherwise an early request could
      // write and commit by itself, and the commit count would no longer be one.
      auto hold = pool.write();
      for (std::size_t i = 0; i < c.members.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined before the case ends.
        threads.emplace_back([&, i] {
          std::string number;
          // Turning the exception into text inside the thread is required: one that left the
          // thread function would terminate the whole test program.
          const std::string error = error_of([&] {
            switch (c.members[i]) {
              case Op::Finalize: number = finalize_document(env, "acme", drafts[i]); break;
              case Op::FinalizeTwice: number = finalize_document(env, "acme", twice); break;
              case Op::FinalizeMissing: finalize_document(env, "acme", "nope"); break;
              case Op::FinalizeInvalid: finalize_document(env, "acme", invalid); break;
              case Op::Create: create_document(pool, sample_invoice("acme", "")); break;
              case Op::CreateForeign: create_document(pool, sample_invoice("other", "")); break;
            }
          });
          // Each thread writes its own element of a vector that is already full size, so no lock
          // is needed, and the joins make the values visible to the checks.
          answers[i] = error.empty() ? number : error;
        });
      }
      while (pool.writers_waiting() < c.members.size()) std::this_thread::yield();
      // Runs only once all members are counted as waiting. Releasing the turn sooner could leave a
      // late thread out of the group.
      hold.commit();
    }
    for (auto& t : threads) t.join();
    // One commit has to cover both the held transaction and all the requests that queued behind
    // it, the refused ones included.
    EXPECT_EQ(pool.commits() - commits, 1u);

    std::vector<std::string> numbers;
    std::string twice_number;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      const std::string& answer = answers[i];
      switch (c.members[i]) {
        case Op::Finalize: numbers.push_back(answer); break;
        case Op::FinalizeTwice:
          // The first answer for the shared draft counts as one number and the later ones must
          // repeat it. In the third case three finalizes therefore give two numbers, 2025-0001 and
          // 2025-0002.
          if (twice_number.empty()) numbers.push_back(twice_number = answer);
          EXPECT_EQ(answer, twice_number);
          break;
        case Op::FinalizeMissing: EXPECT_EQ(answer, "NotFound: Invoice nope"); break;
        case Op::FinalizeInvalid: EXPECT_EQ(answer, "Validation: error.invoice.no_lines"); break;
        case Op::Create: EXPECT_EQ(answer, ""); break;
        case Op::CreateForeign: EXPECT_TRUE(contains(answer, "relation_id bestaat niet")) << answer; break;
      }
    }
    // Which thread gets which number is left open, so the numbers are compared as a sorted set.
    // Sorting as text is right because they all have the same width.
    std::sort(numbers.begin(), numbers.end());
    std::string expected_numbers;
    std::string stored_numbers;
    for (std::size_t n = 1; n <= numbers.size(); ++n) {
      // The prefix already holds three zeros and one digit is added, which fits up to nine numbers
      // in a case.
      expected_numbers += (n > 1 ? "\n" : "") + std::string("2025-000") + std::to_string(n);
      stored_numbers += (n > 1 ? "\n" : "") + numbers[n - 1];
    }
    EXPECT_EQ(stored_numbers, expected_numbers);
    // The stored numbers must match too, which shows that a refused finalize neither stored a
    // number nor left a gap.
    EXPECT_EQ(rows("SELECT number FROM invoices WHERE number IS NOT NULL ORDER BY number"), expected_numbers);
    const auto finalizes = std::count_if(c.members.begin(), c.members.end(),
                                         [](Op op) { return op == Op::Finalize || op == Op::FinalizeTwice; });
    // Audit rows count requests and not documents: the third case expects three rows, although
    // only two documents were finalized.
    EXPECT_EQ(rows("SELECT count(*) FROM audit_log WHERE action = 'finalize'"), std::to_string(finalizes));
    const auto creates = std::count(c.members.begin(), c.members.end(), Op::Create);
    // The two shared documents, one draft per member and one row per successful Create: 2 + 5 + 0
    // = 7 in the first case and 2 + 4 + 2 = 8 in the second.
    EXPECT_EQ(rows("SELECT count(*) FROM invoices"), std::to_string(2 + c.members.size() + creates));
    EXPECT_EQ(rows("SELECT count(*) FROM invoices WHERE company_id = 'other'"), "0");
  }
}

// A grouped finalize answers, and its event goes to the webhook queue, only once the group's
// COMMIT has synced. The sync is held a while: meanwhile no finalize of the group has
// returned and no event has reached the receiver.
TEST(CommitGroups, NoAnswerAndNoEventBeforeTheGroupIsDurable) {
  testing::TestVfs vfs;
  std::mutex gate_mutex;
  std::condition_variable gate;
  // These three flags are guarded by gate_mutex. armed makes the next sync stop, held tells that
  // it has stopped, and open lets it go on.
  bool armed = false;
  bool held = false;
  bool open = false;
  std::size_t durable_after = 0;  // syncs done when the group's sync was held
  // While armed is false a sync passes straight through, so migrations and setup run normally.
  // Clearing armed on entry means that a single sync is held and later ones aren't.
  vfs.set_before_sync([&] {
    std::unique_lock lock(gate_mutex);
    if (!armed) return;
    armed = false;
    held = true;
    durable_after = vfs.syncs();
    gate.notify_all();
    // Waiting gives up the mutex, so durable() and the watcher can take it while the sync is
    // stopped. The predicate guards against spurious wakeups.
    gate.wait(lock, [&] { return open; });
  });
  // True once the held sync has been let go and the count has risen above the value noted when it
  // stopped. Clients and the receiver both use it to judge whether they came too early.
  const auto durable = [&] {
    std::lock_guard lock(gate_mutex);
    return held && open && vfs.syncs() > durable_after;
  };

  test::FakeHttp receiver;
  std::atomic<int> early_events{0};
  receiver.set_handler([&](const httplib::Request&, httplib::Response& res) {
    if (!durable()) ++early_events;
    res.status = 200;
  });
  TempDir dir;
  storage::Pool::Options options;
  options.group_work = 60s;
  const auto pool = storage::Pool::open(dir.url(), options);
  storage::run_migrations(pool);
  core::SecretKey key{};
  const auto clock = std::make_shared<core::SystemClock>();
  BackgroundWork work;
  const Env env{pool, key, *clock, work};
  pool.acquire().db().exec("INSERT INTO relations (company_id, id, name) VALUES ('acme', '000001', 'Klant')");
  {
    auto tx = pool.write();
    storage::set_setting(tx, "acme", "webhook_url", receiver.url("/events"));
    tx.commit();
  }
  constexpr std::size_t kClients = 4;
  std::vector<std::string> drafts;
  for (std::size_t i = 0; i < kClients; ++i) drafts.push_back(create_document(pool, sample_invoice("acme", "")));
  // Taken after the migrations, the webhook setting and the drafts, which have commits of their
  // own.
  const std::size_t commits = pool.commits();

  std::atomic<int> returned{0};
  std::atomic<int> early_answers{0};
  std::vector<std::thread> clients;
  std::thread watcher;
  {
    auto hold = pool.write();
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        // The check of durable() comes straight after the return, so an answer given before the
        // sync was done is counted even if the watcher missed it.
        EXPECT_FALSE(finalize_document(env, "acme", drafts[i]).empty());
        if (!durable()) ++early_answers;
        ++returned;
      });
    }
    while (pool.writers_waiting() < kClients) std::this_thread::yield();
    {
      std::lock_guard lock(gate_mutex);
      // Armed only when all clients are waiting, so that the sync it catches belongs to the commit
      // below and not to the setup.
      armed = true;
    }
    // The gate is opened from a separate thread because hold.commit() may itself be stuck in the
    // held sync, and then this thread could never open it.
    watcher = std::thread([&] {
      std::unique_lock lock(gate_mutex);
      gate.wait(lock, [&] { return held; });
      // The mutex has to be free during the sleep. An early client would otherwise block in
      // durable() before raising returned, and the check for zero would pass wrongly.
      lock.unlock();
      std::this_thread::sleep_for(50ms);  // time for an answer or event that would come early
      EXPECT_EQ(returned.load(), 0);
      EXPECT_EQ(receiver.request_count(), 0u);
      lock.lock();
      open = true;
      gate.notify_all();
    });
    hold.commit();
  }
  watcher.join();
  for (auto& c : clients) c.join();
  EXPECT_EQ(pool.commits() - commits, 1u);
  EXPECT_TRUE(receiver.wait_for_requests(kClients, 10s));
  // Waiting for idle before counting again catches an event sent twice, which waiting for four
  // requests alone would not show.
  work.wait_idle();
  EXPECT_EQ(receiver.request_count(), kClients);
  EXPECT_EQ(early_answers.load(), 0);
  EXPECT_EQ(early_events.load(), 0);
}

}  // namespace
}  // namespace kestrune::service
