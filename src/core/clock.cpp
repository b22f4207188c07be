/*
 * Hands out one shared clock, built on the first call.
 */
#include "core/clock.hpp"

namespace kestrune::core {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace kestrune::core
