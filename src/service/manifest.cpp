/*
 * Writes and reads the small JSON files by which applications on one machine find each other.
 * Writing builds the text by hand and replaces the application's file; reading walks the
 * directory, loads each "*.json" file as UTF-8 and parses it strictly, dropping what does not fit.
 * Lookup by name runs on top of that full read. No state is kept between calls, so each one sees
 * the directory as it is then.
 */
#include "service/manifest.hpp"

#include "core/json_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace kestrune::service {

namespace {

using nlohmann::json;

// One number of a contract version: an optional "+", then decimal digits, at most 65535.
std::optional<std::uint16_t> parse_version_part(std::string_view part) {
  // The limit makes the cast lossless: "65536" is refused instead of wrapping to 0.
  const auto value = core::parse_unsigned_up_to(part, 65535);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Builds a JSON value like the library's own parser, but refuses an object that names a
// member twice (the library would silently keep the last one).
class StrictDom : public nlohmann::json_sax<json> {
 public:
  // Complete only when sax_parse has returned true; after a refusal it holds the part built so
  // far.
  json result;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // The empty container is placed in its parent first, and the stack then points at that placed
    // copy, so later members are written straight into the final tree.
    if (!put(json::object())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool key(string_t& k) override {
    // Returning false stops the parser and makes sax_parse fail, which rejects the whole text.
    if (stack_.back()->contains(k)) return false;
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!put(json::array())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Places a value by what is open: nothing makes it the root, an object takes it under the
  // pending key, an array at its end. For {"a":[1]} the object becomes the root, the array goes
  // under "a", and 1 is appended to that array.
  template <class V>
  bool put(V&& v) {
    if (stack_.empty()) {
      result = json(std::forward<V>(v));
      last_ = &result;
    } else if (stack_.back()->is_object()) {
      last_ = &((*stack_.back())[key_] = json(std::forward<V>(v)));
    } else {
      stack_.back()->push_back(json(std::forward<V>(v)));
      last_ = &stack_.back()->back();
    }
    return true;
  }

  // The open containers, outermost first. The pointers stay valid because a parent gains no new
  // element while a child is open, so an array cannot reallocate under a pointer still in use.
  std::vector<json*> stack_;
  json* last_ = nullptr;
  // The member name waiting for its value. A nested object may overwrite it, since the outer
  // member has been placed by then.
  std::string key_;
};

std::optional<ContractVersion> contract_member(const json& range, const char* name) {
  auto it = range.find(name);
  if (it == range.end() || !it->is_string()) return std::nullopt;
  try {
    return parse_contract_version(it->get<std::string>());
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// A whole UTF-8 file; empty when it cannot be read (a directory, no access, invalid UTF-8).
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !core::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Splits at the first dot, so "1.0.2" leaves "0.2" as the minor part and is refused.
ContractVersion parse_contract_version(const std::string& text) {
  auto dot = text.find('.');
  if (dot == std::string::npos) throw std::invalid_argument("invalid contract version: " + text);
  auto major = parse_version_part(std::string_view(text).substr(0, dot));
  if (!major) throw std::invalid_argument("invalid major in contract version: " + text);
  auto minor = parse_version_part(std::string_view(text).substr(dot + 1));
  if (!minor) throw std::invalid_argument("invalid minor in contract version: " + text);
  return {*major, *minor};
}

std::string format_contract_version(const ContractVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor);
}

std::filesystem::path manifest_dir() {
  // This variable names the directory itself, while "Nolt" is appended to ProgramData. ProgramData
  // is consulted on every platform, not only on Windows.
  if (auto dir = core::env_text("NOLT_MANIFEST_DIR")) return core::path_from_utf8(*dir);
  if (auto base = core::env_text("ProgramData")) return core::path_from_utf8(*base) / "Nolt";
#ifdef _WIN32
  return std::filesystem::path("C:\\ProgramData") / "Nolt";
#else
  return std::filesystem::path("/var/lib/Nolt");
#endif
}

// The fixed member order is why the text is assembled by hand: nlohmann::json would sort
// "capabilities" before "contract" and "max" before "min".
std::string serialize_app_manifest(const AppManifest& m) {
  std::string out = "{\n";
  out += "  \"app\": " + core::quoted_text(m.app) + ",\n";
  out += "  \"app_version\": " + core::quoted_text(m.app_version) + ",\n";
  out += "  \"base_url\": " + core::quoted_text(m.base_url) + ",\n";
  out += "  \"contract\": {\n";
  out += "    \"min\": " + core::quoted_text(format_contract_version(m.contract.min)) + ",\n";
  out += "    \"max\": " + core::quoted_text(format_contract_version(m.contract.max)) + "\n";
  out += "  },\n";
  out += "  \"capabilities\": ";
  if (m.capabilities.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < m.capabilities.size(); ++i) {
      out += "    " + core::quoted_text(m.capabilities[i]) + (i + 1 < m.capabilities.size() ? ",\n" : "\n");
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

// Members with unknown names are ignored, so a manifest with extra members still reads.
std::optional<AppManifest> parse_app_manifest(const std::string& text) {
  StrictDom dom;
  if (!json::sax_parse(text, &dom) || !dom.result.is_object()) return std::nullopt;
  const json& j = dom.result;
  auto text_member = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  AppManifest m;
  auto app = text_member("app");
  auto version = text_member("app_version");
  auto base_url = text_member("base_url");
  auto contract = j.find("contract");
  auto caps = j.find("capabilities");
  if (!app || !version || !base_url || contract == j.end() || !contract->is_object() || caps == j.end() ||
      !caps->is_array()) {
    return std::nullopt;
  }
  auto min = contract_member(*contract, "min");
  auto max = contract_member(*contract, "max");
  if (!min || !max) return std::nullopt;
  // One entry that is not a string rejects the whole manifest, not just that entry.
  for (const auto& c : *caps) {
    if (!c.is_string()) return std::nullopt;
    m.capabilities.push_back(c.get<std::string>());
  }
  m.app = *app;
  m.app_version = *version;
  m.base_url = *base_url;
  m.contract = {*min, *max};
  return m;
}

void write_app_manifest(const AppManifest& manifest) {
  auto dir = manifest_dir();
  // Opening the stream would not create missing directories; one that already exists is no error
  // here.
  std::filesystem::create_directories(dir);
  auto path = dir / core::path_from_utf8(manifest.app + ".json");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "open " + core::path_text(path));
  out << serialize_app_manifest(manifest);
  // Forces buffered bytes out so that a failed write shows in the check below; the stream's
  // destructor would swallow it.
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "write " + core::path_text(path));
}

std::vector<AppManifest> read_app_manifests() {
  std::vector<AppManifest> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(manifest_dir(), ec);
  if (ec) return found;
  // A listing error midway ends the loop, and the manifests found up to then are still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = core::path_text(it->path().filename());
    // "x.json" only: ".json" alone has no extension, and the case of the extension counts.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == ".." || name.substr(dot + 1) != "json") {
      continue;
    }
    auto text = read_text(it->path());
    if (!text) continue;
    if (auto m = parse_app_manifest(*text)) found.push_back(std::move(*m));
  }
  return found;
}

// Compares the `app` member, not the file name. Directory order is unspecified, so when two files
// claim the same name either one may be returned.
std::optional<AppManifest> find_app_manifest(const std::string& name) {
  for (auto& m : read_app_manifests()) {
    if (m.app == name) return std::move(m);
  }
  return std::nullopt;
}

void write_discovery_manifest(std::uint16_t port) {
  AppManifest m;
  m.app = "kestrune";
  m.app_version = core::kVersion;
  m.base_url = "http://127.0.0.1:" + std::to_string(port);
  // Lowest and highest contract are both 1.0, and the capabilities stay empty, which is written as
  // "[]".
  m.contract = {{1, 0}, {1, 0}};
  try {
    write_app_manifest(m);
  } catch (const std::exception& e) {
    core::log_target(core::kMainLog)->warn("Kon nolt discovery-manifest niet schrijven: {}", e.what());
  }
}

}  // namespace kestrune::service
