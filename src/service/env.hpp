// What the operations that write and raise events, or take turns with others, need of the
// application: its database, key, clock and background work.
#pragma once

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "service/background_work.hpp"
#include "storage/pool.hpp"

namespace kestrune::service {

struct Env {
  const storage::Pool& pool;
  const core::SecretKey& key;
  const core::Clock& clock;
  BackgroundWork& work;
};

}  // namespace kestrune::service
