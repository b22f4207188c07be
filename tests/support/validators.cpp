/*
 * Writes documents into a temporary directory, runs xmllint or Saxon over all of them in one shell
 * command, and sorts the output back by document name. The batch is filled with add() first; the
 * two checks then read the same input directory and do not depend on each other's order. Both ask
 * missing() before they start and return its answer as a finding under a bracketed key, so a
 * caller that expects an empty map fails instead of passing unchecked. Whether to skip is decided
 * apart from this, from the environment and the build's directory setting.
 */
#include "support/validators.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <sys/wait.h>
#include <pugixml.hpp>

namespace kestrune::testing {
namespace fs = std::filesystem;

namespace {

const std::string kBuildValidationDir = KESTRUNE_VALIDATION_DIR;
const std::string kDefaultValidationDir = KESTRUNE_VALIDATION_DEFAULT;
const std::string kSaxonJar = KESTRUNE_SAXON_JAR;
constexpr const char* kSiUbl = "nl-validation/xsl/si-ubl-2.0.xsl";

// A single quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Run {
  int status = -1;
  std::string output;  // stdout and stderr
};

// The status stays -1 when the pipe cannot be opened or the shell does not exit normally, so a
// test against zero covers those cases too.
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Works only through a shell, as run() provides, because command is a shell builtin.
bool on_path(const std::string& program) { return run("command -v " + quoted(program)).status == 0; }

// Why the validators cannot run here, or empty.
std::string missing(const std::string& validation_dir, bool saxon) {
  if (!fs::is_directory(validation_dir)) return "validation directory " + validation_dir + " is missing";
  if (!on_path("xmllint")) return "xmllint is not installed (Debian package libxml2-utils)";
  if (saxon && !on_path("java")) return "java is not installed (Debian package default-jre-headless)";
  if (saxon && !fs::is_regular_file(kSaxonJar)) return kSaxonJar + " is missing (Debian package libsaxonhe-java)";
  return {};
}

}  // namespace

ValidatorPlace validator_place() {
  const char* env = std::getenv("KESTRUNE_VALIDATION_DIR");
  // A variable set to the empty string counts as not set.
  if (env && *env) return {env, true};
  return {kBuildValidationDir, kBuildValidationDir != kDefaultValidationDir};
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

std::string validators_skip_reason(const ValidatorPlace& place, bool ci) {
  // Only existence counts: an empty directory gives no reason to skip, so the tests run and report
  // what they lack.
  if (place.named || ci || fs::exists(place.dir)) return {};
  return "the receivers' validators are not at " + place.dir +
         ": the OASIS UBL 2.1 XSD (ubl-2.1/xsd), the EN 16931 schematron of the European Commission "
         "(en16931), the SI-UBL 2.0 schematron of the Dutch Peppol authority (nl-validation) and the "
         "ISO 20022 pain.008.001.02 XSD (sepa); put them there or name their directory with "
         "KESTRUNE_VALIDATION_DIR (README.md, \"Validators\"); with CI=true their absence fails";
}

ValidationBatch::ValidationBatch(std::string validation_dir) : validation_dir_(std::move(validation_dir)) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrune-validate-XXXXXX";
  // mkdtemp replaces the six X's in place, so the pattern must be writable and afterwards holds
  // the directory's name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  fs::create_directory(dir_ + "/in");
  // Reports carry the same file names as their inputs, so they need a directory of their own.
  fs::create_directory(dir_ + "/out");
}

ValidationBatch::~ValidationBatch() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void ValidationBatch::add(const std::string& name, const std::string& text) {
  // The unnamed stream closes at the end of the statement, so the file is complete before a
  // validator reads it.
  std::ofstream(dir_ + "/in/" + name + ".xml", std::ios::binary) << text;
  names_.push_back(name);
}

std::map<std::string, std::string> ValidationBatch::schema_errors(const std::string& schema) const {
  if (const std::string why = missing(validation_dir_, false); !why.empty()) return {{"(validators)", why}};
  std::string command = "xmllint --noout --schema " + quoted(validation_dir_ + "/" + schema);
  for (const auto& name : names_) command += " " + quoted(dir_ + "/in/" + name + ".xml");
  const Run result = run(command);

  std::map<std::string, std::string> errors;
  std::size_t at = 0;
  while (at < result.output.size()) {
    std::size_t end = result.output.find('\n', at);
    if (end == std::string::npos) end = result.output.size();
    const std::string line = result.output.substr(at, end - at);
    at = end + 1;
    // Output that starts with no document's path, such as an error in the schema itself, stays
    // under this key.
    std::string owner = "(xmllint)";
    for (const auto& name : names_) {
      const std::string path = dir_ + "/in/" + name + ".xml";
      // The path includes ".xml", so a document "a" does not claim the lines of "ab".
      if (line.starts_with(path)) {
        owner = name;
        if (line == path + " validates") owner.clear();
        break;
      }
    }
    if (!owner.empty() && !line.empty()) errors[owner] += line + "\n";
  }
  // A failure that printed nothing would otherwise look like success.
  if (result.status != 0 && errors.empty()) errors["(xmllint)"] = "exit " + std::to_string(result.status);
  return errors;
}

std::map<std::string, std::vector<std::string>> ValidationBatch::schematron_findings() const {
  if (const std::string why = missing(validation_dir_, true); !why.empty()) return {{"(validators)", {why}}};
  // A directory as source: Saxon compiles the rules once and runs them on every file.
  const Run result = run("java -jar " + quoted(kSaxonJar) + " -s:" + quoted(dir_ + "/in") +
                         " -xsl:" + quoted(validation_dir_ + "/" + kSiUbl) + " -o:" + quoted(dir_ + "/out"));
  if (result.status != 0) return {{"(saxon)", {result.output}}};

  std::map<std::string, std::vector<std::string>> findings;
  for (const auto& name : names_) {
    pugi::xml_document report;
    if (!report.load_file((dir_ + "/out/" + name + ".xml").c_str())) {
      findings[name].push_back("no readable report");
      continue;
    }
    // Matching on local names finds the elements whatever namespace prefix the report uses.
    for (const pugi::xpath_node& hit : report.select_nodes("//*[local-name()='failed-assert' or "
                                                           "local-name()='successful-report']")) {
      const pugi::xml_node node = hit.node();
      const std::string id = node.attribute("id").value();
      const std::string flag = node.attribute("flag").value();
      // A UBL-CR rule flagged "warning" is kept; another rule with that flag is dropped.
      if (flag != "fatal" && !id.starts_with("UBL-CR")) continue;
      std::string text;
      for (const pugi::xml_node& child : node.children()) {
        // name() includes the prefix, so the suffix test accepts both "svrl:text" and "text".
        if (std::string_view(child.name()).ends_with("text")) text = child.text().get();
      }
      findings[name].push_back(id + " " + flag + ": " + text);
    }
  }
  return findings;
}

}  // namespace kestrune::testing
