// The operating system's random source and the hexadecimal form of bytes (libsodium).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrune::core {

// Starts libsodium once (thread-safe); call before any other libsodium function.
void ensure_sodium();

// Fills `out` with random bytes. libsodium ends the process if the source cannot be read.
void random_bytes(std::span<std::uint8_t> out);

// Two lower-case digits per byte, no separators.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::core
