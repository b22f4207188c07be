// The validators that receivers run on our files, called the way CI calls them: xmllint with
// the UBL 2.1 and pain.008 schemas, and Saxon with the SI-UBL 2.0 rules (which include the
// EN 16931 rules). A missing validator is reported as a problem; only where nobody named their
// directory and nothing is at the default place do their tests skip, and never under CI.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune::testing {

// The validators' directory: the environment's KESTRUNE_VALIDATION_DIR, else the build's
// (CMake KESTRUNE_VALIDATION_DIR), whose default is ../shared/validation beside the project.
struct ValidatorPlace {
  std::string dir;
  bool named = false;  // by the environment or a build setting other than the default
};
ValidatorPlace validator_place();

// Whether this run is CI's: the environment's CI is "true".
bool under_ci();

// Why the tests of the validators are skipped, or empty when they run: only when the place was
// not named, nothing is there and the run is not CI's. A named place or CI runs them, and they
// fail on what is missing. The reason says what is missing and where it comes from.
std::string validators_skip_reason(const ValidatorPlace& place, bool ci);

// At the start of a test that needs the validators.
#define KESTRUNE_SKIP_WITHOUT_VALIDATORS()                                                \
  do {                                                                                    \
    const std::string kestrune_skip_reason = ::kestrune::testing::validators_skip_reason( \
        ::kestrune::testing::validator_place(), ::kestrune::testing::under_ci());         \
    if (!kestrune_skip_reason.empty()) GTEST_SKIP() << kestrune_skip_reason;              \
  } while (false)

// Files written into one fresh temporary directory, validated together: one xmllint call and
// one Saxon run (one JVM start) for all of them.
class ValidationBatch {
 public:
  explicit ValidationBatch(std::string validation_dir = validator_place().dir);
  ~ValidationBatch();
  ValidationBatch(const ValidationBatch&) = delete;
  ValidationBatch& operator=(const ValidationBatch&) = delete;

  // Writes `text` as <name>.xml.
  void add(const std::string& name, const std::string& text);

  // What xmllint says against the schema below the validation directory
  // ("ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd"), per file; empty when every file validates.
  std::map<std::string, std::string> schema_errors(const std::string& schema) const;

  // The SI-UBL 2.0 findings that a receiver refuses or warns about as not to be sent: every
  // failed assertion with flag "fatal", and every UBL-CR rule. Per file: "ID flag: text" lines;
  // empty when there are none.
  std::map<std::string, std::vector<std::string>> schematron_findings() const;

 private:
  std::string validation_dir_;
  std::string dir_;
  std::vector<std::string> names_;
};

}  // namespace kestrune::testing
