// Body of saving a connector integration. `config` and `credentials` are free JSON values,
// handed on as they came; `interval_minutes` is accepted as a second name of
// `sync_interval_minutes` (giving both is a duplicate member).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace kestrune::domain {

struct SaveBody {
  std::optional<std::string> company_id;  // taken from the body (resolve_company)
  std::optional<std::string> provider;    // used on creation, ignored on update
  std::optional<std::string> name;
  nlohmann::json config;       // settings that are not secret; null when absent
  nlohmann::json credentials;  // secret settings, sealed before they are stored; null when absent
  bool active = true;
  std::int64_t sync_interval_minutes = 0;  // 0 or less: no scheduled runs

  bool operator==(const SaveBody&) const = default;
};

inline auto record_table(std::type_identity<SaveBody>) {
  using B = SaveBody;
  return core::record<B>(
      "SaveBody", core::nullable("company_id", &B::company_id), core::nullable("provider", &B::provider),
      core::nullable("name", &B::name), core::defaulted("config", &B::config, nullptr),
      core::defaulted("credentials", &B::credentials, nullptr), core::defaulted("active", &B::active, true),
      core::also_named(core::defaulted("sync_interval_minutes", &B::sync_interval_minutes, 0), "interval_minutes"));
}

}  // namespace kestrune::domain
