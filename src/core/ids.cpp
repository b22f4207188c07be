/*
 * Draws 16 random bytes, overwrites the six bits that mark a version 4 UUID, and hex-encodes them.
 */
#include "core/ids.hpp"

#include <array>
#include <cstdint>

#include "core/random.hpp"

namespace kestrune::core {

std::string new_id() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_lower(b);
}

}  // namespace kestrune::core
