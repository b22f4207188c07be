// The program's version, carried by the start event, the health answer and the discovery
// manifest alike.
#pragma once

namespace kestrune::core {

inline constexpr const char* kVersion = "0.2.1";

}  // namespace kestrune::core
