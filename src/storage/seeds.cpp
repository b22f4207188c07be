#include "storage/seeds.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/log.hpp"
#include "core/secrets.hpp"
#include "domain/dunning_charges.hpp"
#include "storage/account_store.hpp"
#include "storage/sequences.hpp"
#include "storage/settings_catalogue.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

constexpr const char* kSeedSetting =
    "INSERT OR IGNORE INTO settings (company_id, key, value, description) VALUES ('default', ?1, ?2, ?3)";
constexpr const char* kCountLevels = "SELECT COUNT(*) FROM dunning_levels WHERE company_id = ?1";
constexpr const char* kInsertLevel =
    "INSERT INTO dunning_levels (company_id, id, ordinal, name, days_after_due, cost_mode, "
    "fixed_amount, include_interest, interest_rate, active) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";

void insert_level(SQLite::Database& db, const std::string& id, const domain::DunningLevel& level) {
  SQLite::Statement q(db, kInsertLevel);
  q.bind(1, level.company_id);
  q.bind(2, id);
  q.bind(3, level.ordinal);
  q.bind(4, level.name);
  q.bind(5, level.days_after_due);
  q.bind(6, std::string(domain::word(level.cost_mode)));
  q.bind(7, level.fixed_amount.to_string());
  q.bind(8, level.include_interest ? 1 : 0);
  q.bind(9, level.interest_rate.to_string());
  q.bind(10, level.active ? 1 : 0);
  q.exec();
}

}  // namespace

void seed_settings(const Pool& pool) {
  with_storage_errors([&] {
    for (const auto& s : seeded_settings()) {
      auto lease = pool.acquire();
      SQLite::Statement q(lease.db(), kSeedSetting);
      q.bind(1, std::string(s.key));
      q.bind(2, std::string(s.value));
      q.bind(3, std::string(s.description));
      q.exec();
    }
  });
}

void seed_dunning_defaults(const Pool& pool, const std::string& company_id) {
  with_storage_errors([&] {
    {
      auto lease = pool.acquire();
      SQLite::Statement count(lease.db(), kCountLevels);
      count.bind(1, company_id);
      count.executeStep();
      if (count.getColumn(0).getInt64() > 0) return;
    }
    for (const auto& level : domain::default_dunning_levels(company_id)) {
      std::string id = pad_counter(next_sequence(pool, company_id, "dunning_level"), 4);
      auto lease = pool.acquire();
      insert_level(lease.db(), id, level);
    }
  });
}

void seed_dunning_defaults(Tx& tx, const std::string& company_id) {
  with_storage_errors([&] {
    SQLite::Statement count(tx.db(), kCountLevels);
    count.bind(1, company_id);
    count.executeStep();
    if (count.getColumn(0).getInt64() > 0) return;
    for (const auto& level : domain::default_dunning_levels(company_id)) {
      insert_level(tx.db(), pad_counter(next_sequence(tx, company_id, "dunning_level"), 4), level);
    }
  });
}

void bootstrap_admin(const Pool& pool, const std::optional<std::string>& configured_password,
                     std::ostream& console) {
  auto log = core::log_target("kestrune");
  std::int64_t users = 0;
  try {
    users = count_users(pool);
  } catch (const core::ApiError& e) {
    // Without a count an administrator could be added beside existing accounts.
    log->error("Kon gebruikers niet tellen, geen admin-account aangemaakt: {}", e.text());
    return;
  }
  if (users != 0) return;

  const bool generated = !configured_password.has_value();
  const std::string password = generated ? core::random_password() : *configured_password;
  std::string hash;
  try {
    hash = core::hash_password(password);
  } catch (const core::ApiError& e) {
    log->error("Kon admin-wachtwoord niet hashen: {}", e.text());
    return;
  }
  try {
    insert_user(pool, "admin", hash, std::nullopt, true);
  } catch (const core::ApiError& e) {
    log->error("Kon admin-account niet aanmaken: {}", e.text());
    return;
  }
  log->warn("Eerste start: admin-account 'admin' aangemaakt; wijzig het wachtwoord na inloggen");
  if (generated) {
    console << "Eerste start: admin-account aangemaakt \xE2\x80\x94 gebruiker 'admin', wachtwoord '"
            << password << "'. Wijzig dit na inloggen." << std::endl;
  }
}

}  // namespace kestrune::storage
