// Console logging: one line per event on standard output with the UTC time, the level, the
// target and the message. Every part of the program logs through one of the named targets
// below, all sharing one sink; SPDLOG_LEVEL filters by these names (the README lists them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kestrune::core {

// The log targets, what SPDLOG_LEVEL filters by (the README says what logs where). The names
// stay as they are when code moves between layers.
inline constexpr const char* kMainLog = "kestrune";
inline constexpr const char* kStorageLog = "kestrune_storage_sqlite";
inline constexpr const char* kTransportLog = "kestrune_api::transport";
inline constexpr const char* kSchedulerLog = "kestrune_api::scheduler";
inline constexpr const char* kDunningLog = "kestrune_api::dunning";
inline constexpr const char* kLedgerLog = "kestrune_api::ledger";
inline constexpr const char* kVrelLog = "kestrune_api::vrel";
inline constexpr const char* kOutboundLog = "kestrune::outbound";
inline constexpr const char* kWebhookLog = "kestrune::webhooks";
inline constexpr const char* kConnectorLog = "kestrune::connectors";
inline constexpr const char* kPeppolLog = "kestrune::peppol";

// True when `directives` is a whole filter in the logging facility's syntax: items separated
// by ",", each a level or "target=level", levels trace, debug, info, warn(ing), err(or),
// critical or off in any letter case.
bool valid_log_filter(std::string_view directives);

// Installs the console format and the event filter. `filter` is the value of SPDLOG_LEVEL
// (absent, or not a valid filter: "info"); `color` colours the level names.
void init_logging(const std::optional<std::string>& filter, bool color);

// The logger of a target, created on first use.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

}  // namespace kestrune::core
