// What a webhook receiver computes to check a signature: HMAC-SHA256 of the body under the
// shared secret, as lower-case hex, worked out here with libsodium rather than the server's code.
#pragma once

#include <sodium.h>

#include <array>
#include <string>

namespace kestrune::test {

inline std::string receiver_hmac(const std::string& key, const std::string& body) {
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : mac) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

}  // namespace kestrune::test
