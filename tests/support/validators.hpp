// The validators that receivers run on our files, called the way CI calls them: xmllint with
// the UBL 2.1 and pain.008 schemas, and Saxon with the SI-UBL 2.0 rules (which include the
// EN 16931 rules). A missing validator is reported as a problem, never skipped.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrune::testing {

// Files written into one fresh temporary directory, validated together: one xmllint call and
// one Saxon run (one JVM start) for all of them.
class ValidationBatch {
 public:
  ValidationBatch();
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
  std::string dir_;
  std::vector<std::string> names_;
};

}  // namespace kestrune::testing
