// Discovery manifest: the applications of the product family on one machine find each other
// through a shared directory holding one small JSON file per application, "<app>.json".
//
// File layout (UTF-8, two spaces per level, members in this order, no newline after "}"):
//   {
//     "app": "kestrune",
//     "app_version": "0.2.1",
//     "base_url": "http://127.0.0.1:8090",
//     "contract": {
//       "min": "1.0",
//       "max": "1.0"
//     },
//     "capabilities": []
//   }
// A contract version is written "major.minor", each an unsigned 16-bit decimal number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::service {

struct ContractVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  bool operator==(const ContractVersion&) const = default;
};

struct ContractRange {
  ContractVersion min;
  ContractVersion max;
  bool operator==(const ContractRange&) const = default;
};

struct AppManifest {
  std::string app;
  std::string app_version;
  std::string base_url;
  ContractRange contract;
  std::vector<std::string> capabilities;
  bool operator==(const AppManifest&) const = default;
};

// "1.0", "+1.+0" and "01.00" read as 1.0; throws std::invalid_argument with the text
// "invalid contract version: ", "invalid major in contract version: " or "invalid minor in
// contract version: " followed by the whole input.
ContractVersion parse_contract_version(const std::string& text);
std::string format_contract_version(const ContractVersion& version);

// NOLT_MANIFEST_DIR as given (even empty); else ProgramData joined with "Nolt"; else
// "C:\ProgramData\Nolt" on Windows and "/var/lib/Nolt" elsewhere. Read anew at every call.
std::filesystem::path manifest_dir();

// The file's bytes, in the layout above.
std::string serialize_app_manifest(const AppManifest& manifest);
// Parses one file's text; empty when it is not a valid manifest (a member missing, given
// twice or of another type, a bad contract version, anything but white space after it).
std::optional<AppManifest> parse_app_manifest(const std::string& text);

// Creates the directory and writes "<app>.json", replacing an existing file.
// Throws std::filesystem::filesystem_error or std::system_error on failure.
void write_app_manifest(const AppManifest& manifest);
// Every valid "*.json" manifest in the directory, in listing order; unreadable or invalid
// files are skipped silently, a missing directory gives an empty list.
std::vector<AppManifest> read_app_manifests();
// The first manifest whose `app` equals `name` exactly.
std::optional<AppManifest> find_app_manifest(const std::string& name);

// Writes this server's manifest (base URL on the loopback address with `port`); a failure is
// logged as a warning and otherwise ignored.
void write_discovery_manifest(std::uint16_t port);

}  // namespace kestrune::service
