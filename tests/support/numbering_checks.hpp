// What must hold of the stored documents after a crash, whatever was cut off: every
// finalized number unique, the numbers gapless from 1, and each with its audit row.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "storage/fixture.hpp"
#include "storage/pool.hpp"

namespace kestrune::testing {

// Every row of a query on a pooled connection, as render_rows writes them.
inline std::string pool_rows(const storage::Pool& pool, const std::string& sql) {
  auto lease = pool.acquire();
  return storage::testing::render_rows(lease.db(), sql);
}

inline void expect_gapless_audited_numbers(const storage::Pool& pool) {
  const std::string numbered = pool_rows(pool, "SELECT count(*) FROM invoices WHERE number IS NOT NULL");
  EXPECT_EQ(pool_rows(pool, "SELECT count(DISTINCT number) FROM invoices WHERE number IS NOT NULL"), numbered);
  EXPECT_EQ(pool_rows(pool, "SELECT ifnull(max(CAST(substr(number, 6) AS INTEGER)), 0) FROM invoices"), numbered);
  EXPECT_EQ(pool_rows(pool,
                      "SELECT count(*) FROM invoices i WHERE number IS NOT NULL AND EXISTS (SELECT 1 FROM audit_log a "
                      "WHERE a.action = 'finalize' AND a.entity_id = i.id AND a.detail = i.number)"),
            numbered);
}

}  // namespace kestrune::testing
