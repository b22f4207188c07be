// When the tests of the receivers' validators run, skip or fail.
#include "support/validators.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

const std::string kAbsent = "/nonexistent/shared/validation";

TEST(Validators, AbsentAtTheDefaultPlaceTheirTestsSkipSayingWhatIsMissingAndWhereItComesFrom) {
  // The arguments are the directory with whether it was named explicitly, then whether this is a
  // CI run. With both flags false, an absent directory is a reason to skip.
  const std::string why = validators_skip_reason({kAbsent, false}, false);
  for (const char* named : {kAbsent.c_str(), "OASIS UBL 2.1 XSD", "EN 16931", "SI-UBL 2.0", "ISO 20022 pain.008.001.02",
                            "KESTRUNE_VALIDATION_DIR"}) {
    EXPECT_NE(why.find(named), std::string::npos) << named << " in: " << why;
  }
}

// An empty reason means "do not skip". Any one of the three conditions is enough, and each row
// sets just one; the temp directory merely stands for a directory that exists.
TEST(Validators, UnderCiOrWhereNamedOrPresentTheyRunAndAbsenceFails) {
  struct Case {
    const char* name;
    ValidatorPlace place;
    bool ci;
  };
  const Case cases[] = {
      {"ci", {kAbsent, false}, true},
      {"named", {kAbsent, true}, false},
      {"present", {std::filesystem::temp_directory_path().string(), false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validators_skip_reason(c.place, c.ci), "");
  }
  // A test that runs without them fails on what is missing.
  ValidationBatch batch(kAbsent);
  batch.add("any", "<Invoice/>");
  // The missing directory is reported as an entry under "(validators)", so a test that expects an
  // empty map fails instead of passing with nothing checked.
  EXPECT_EQ(batch.schema_errors("ubl-2.1/xsd/maindoc/UBL-Invoice-2.1.xsd"),
            (std::map<std::string, std::string>{{"(validators)", "validation directory " + kAbsent + " is missing"}}));
  EXPECT_EQ(batch.schematron_findings().count("(validators)"), 1u);
}

TEST(Validators, TheEnvironmentNamesThePlace) {
  const char* before = std::getenv("KESTRUNE_VALIDATION_DIR");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string kept = before ? before : "";
  ::setenv("KESTRUNE_VALIDATION_DIR", kAbsent.c_str(), 1);
  const ValidatorPlace place = validator_place();
  // These are EXPECTs, so a failure still reaches the restore below and later tests see the
  // environment they started with.
  EXPECT_EQ(place.dir, kAbsent);
  EXPECT_TRUE(place.named);
  if (before) {
    ::setenv("KESTRUNE_VALIDATION_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("KESTRUNE_VALIDATION_DIR");
  }
}

}  // namespace
}  // namespace kestrune::testing
