/*
 * Encodes bytes with libsodium, writing straight into a string sized beforehand.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace kestrune::core {

std::string base64_encode(std::string_view bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // For empty input the length is 1, for the NUL alone, so the trim below ends at an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL that the length counts
  return out;
}

}  // namespace kestrune::core
