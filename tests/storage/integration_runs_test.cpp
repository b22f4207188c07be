/*
 * Checks which integrations list_due_integrations names at one fixed moment, 11:00 UTC on
 * 2026-03-01. The rows are written with plain SQL and read back in a read transaction; the ids are
 * sorted first, so the order of the answer is not tested.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "storage/integration_store.hpp"
#include "storage/samples.hpp"

namespace kestrune::storage {
namespace {

using testing::MigratedDb;

TEST(DueIntegrations, IntervalPassedSinceTheLastSync) {
  MigratedDb db;
  struct Row {
    const char* id;
    int active;
    int interval;
    const char* last_sync_at;  // nullptr: never synchronised
  };
  // The limit is inclusive: exactly 60 minutes ago is due, 30 is not. 11:00+01:00 is 10:00 UTC, so
  // offsets must be converted and not compared as text. For an interval of 1440 minutes, 23 hours
  // give 1380 and fall short. Inactive rows and interval 0 stay out even when never synchronised.
  const Row rows[] = {
      {"never", 1, 60, nullptr},
      {"half_hour_ago", 1, 60, "2026-03-01T10:30:00+00:00"},
      {"hour_ago", 1, 60, "2026-03-01T10:00:00+00:00"},
      {"hour_ago_with_fraction", 1, 60, "2026-03-01T09:59:59.123456700+00:00"},
      {"hour_ago_other_offset", 1, 60, "2026-03-01T11:00:00+01:00"},
      {"day_interval_23h", 1, 1440, "2026-02-28T12:00:00+00:00"},
      {"day_interval_24h", 1, 1440, "2026-02-28T11:00:00+00:00"},
      {"inactive", 0, 60, nullptr},
      {"no_interval", 1, 0, nullptr},
  };
  for (const auto& r : rows) {
    auto lease = db.pool().acquire();
    SQLite::Statement insert(lease.db(),
                             "INSERT INTO integrations (company_id, id, provider, name, active, sync_interval_minutes, "
                             "last_sync_at, created_at) VALUES ('system', ?1, 'stripe', 'n', ?2, ?3, ?4, 'c')");
    insert.bind(1, r.id);
    insert.bind(2, r.active);
    insert.bind(3, r.interval);
    // bind with an index alone stores NULL, the mark of an integration that never ran.
    if (r.last_sync_at)
      insert.bind(4, r.last_sync_at);
    else
      insert.bind(4);
    insert.exec();
  }
  auto tx = db.pool().read();
  std::vector<std::string> due;
  for (const auto& row : list_due_integrations(tx, "2026-03-01T11:00:00+00:00")) due.push_back(row.id);
  std::sort(due.begin(), due.end());
  EXPECT_EQ(due, (std::vector<std::string>{"day_interval_24h", "hour_ago", "hour_ago_other_offset",
                                           "hour_ago_with_fraction", "never"}));
}

}  // namespace
}  // namespace kestrune::storage
