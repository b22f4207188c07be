/*
 * Checks company creation on a migrated database in a temporary directory: an id already in use is
 * drawn again, the new company alone gets dunning levels, and a failure while those levels are
 * inserted leaves no company behind. create_company takes its id source as a callable, so the
 * tests can script a collision, while the last test samples the real generator.
 */
#include "storage/company_creation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/company_store.hpp"
#include "storage/fixture.hpp"
#include "storage/migrations.hpp"

namespace kestrune::storage {
namespace {

std::int64_t levels_of(const Pool& pool, const std::string& company) {
  auto lease = pool.acquire();
  SQLite::Statement q(lease.db(), "SELECT COUNT(*) FROM dunning_levels WHERE company_id = ?1");
  q.bind(1, company);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

TEST(CompanyCreation, ATakenIdIsDrawnAgainAndTheOldCompanyIsLeftAlone) {
  testing::TempDir dir;
  auto pool = Pool::open(dir.url());
  run_migrations(pool);
  // Two draws hit the existing company and the third is free, so next ends at 3. A fourth draw
  // would throw from at().
  std::vector<std::string> draws{"adm-00000001", "adm-00000001", "adm-00000002"};
  std::size_t next = 0;
  auto tx = pool.write();
  ensure_company(tx, "adm-00000001", "Old");
  const auto id = create_company(tx, "New", [&] { return draws.at(next++); });
  EXPECT_EQ(id, "adm-00000002");
  EXPECT_EQ(next, 3u);
  const auto companies = list_companies(tx);
  // Committed before levels_of, which reads through a lease of its own.
  tx.commit();
  ASSERT_EQ(companies.size(), 2u);
  EXPECT_EQ(companies[0].name, "New");
  EXPECT_EQ(companies[1].id, "adm-00000001");
  EXPECT_EQ(companies[1].name, "Old");
  EXPECT_EQ(levels_of(pool, "adm-00000001"), 0);
  EXPECT_EQ(levels_of(pool, "adm-00000002"), 3);
}

TEST(CompanyCreation, AFailedSeedLeavesNoCompany) {
  testing::TempDir dir;
  auto pool = Pool::open(dir.url());
  run_migrations(pool);
  {
    // A level row that collides with the first seeded id makes the seeding fail.
    auto lease = pool.acquire();
    // RAISE(ABORT) makes every insert into dunning_levels fail, whatever its id.
    lease.db().exec(
        "CREATE TRIGGER refuse_levels BEFORE INSERT ON dunning_levels BEGIN SELECT RAISE(ABORT, 'no'); END");
  }
  {
    auto tx = pool.write();
    EXPECT_THROW(create_company(tx, "Broken", [] { return std::string("adm-0000000f"); }), core::ApiError);
  }
  auto tx = pool.read();
  EXPECT_TRUE(list_companies(tx).empty());
}

TEST(CompanyCreation, DrawnIdsHaveTheirForm) {
  for (int i = 0; i < 20; ++i) {
    const auto id = draw_company_id();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 4), "adm-");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace kestrune::storage
