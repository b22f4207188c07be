/*
 * Draws random bytes from libsodium and renders bytes as hex; random_bytes calls ensure_sodium
 * itself, so its callers need no start-up step.
 */
#include "core/random.hpp"

#include <stdexcept>

#include <sodium.h>

namespace kestrune::core {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium kon niet starten");
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first, so 0x3A becomes "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace kestrune::core
