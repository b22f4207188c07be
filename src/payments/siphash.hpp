// SipHash-1-3: one compression round per 8-byte block and three finalisation rounds, over
// a 128-bit key given as two 64-bit halves. Stored bank references rest on its exact output,
// so nothing here may change.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::payments {

// The 64-bit SipHash-1-3 of `bytes` under the key (k0, k1); blocks are read little-endian.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

}  // namespace kestrune::payments
