// Record ids: a random UUID (version 4) written as 32 lower-case hexadecimal digits without
// hyphens. Readers treat ids as opaque text.
#pragma once

#include <string>

namespace kestrune::core {

// A fresh id from the operating system's random source, e.g. "3f2b8c1e9d7a4b6c8e0f1a2b3c4d5e6f".
std::string new_id();

}  // namespace kestrune::core
