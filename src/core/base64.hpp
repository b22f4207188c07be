// Base64 of RFC 4648 with its standard alphabet and "=" padding, as HTTP Basic
// authentication carries its user name and password.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::core {

// "user:pass" -> "dXNlcjpwYXNz"; the empty text stays empty.
std::string base64_encode(std::string_view bytes);

}  // namespace kestrune::core
