// The process start-up: logging, database (open, migrate, seed, first administrator), secret
// key, shared state, scheduler, router, discovery manifest, listener; then serving until the
// process is ended from outside. An essential step that fails stops the process with its
// text, ": " and the cause on the error output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::api {

// KESTRUNE_PORT: an optional "+" and ASCII digits up to 65535 (0 included); anything else
// gives 8090.
std::uint16_t parse_port(const std::optional<std::string>& value);

// A listen address: an IPv4 address in dotted form or an IPv6 address in text form, without
// brackets, port or host name.
struct BindAddress {
  std::string host;  // as handed to the socket layer
  bool ipv6 = false;
};
std::optional<BindAddress> parse_bind(const std::string& value);
// "127.0.0.1:8090", "[::1]:8090".
std::string listen_text(const BindAddress& address, std::uint16_t port);

// KESTRUNE_SINGLE_USER: on for "true" in any ASCII letter case, or "1".
bool parse_single_user(const std::optional<std::string>& value);

// Runs the start-up and serves. Returns only on a stop, with the exit status.
int run_server();

}  // namespace kestrune::api
