/*
 * Runs validate_charge over a table of name and amount texts and reduces each outcome to one
 * string, either ok or the error key of the ApiError thrown, so that accepted and refused rows
 * share a single comparison.
 */
#include "domain/charges.hpp"

#include <gtest/gtest.h>

#include "core/api_error.hpp"

namespace kestrune::domain {
namespace {

TEST(ValidateCharge, NameFirstThenReadableAmount) {
  struct Case {
    const char* name;
    const char* charge_name;
    const char* amount;
    const char* want;  // "ok" or the refusal's key
  };
  // The row that has both a blank name and the amount abc fixes the order of the checks, since
  // only the name key may come out. That name holds a no-break space between plain spaces, so
  // blank means more than ASCII whitespace.
  const Case cases[] = {
      {"plain amount", "Verwijderingsbijdrage", "12.50", "ok"},
      {"spaces around the amount", "Porto", " 12.50 ", "ok"},
      {"negative", "Statiegeld retour", "-2.50", "ok"},
      {"zero", "Gratis", "0", "ok"},
      {"above a hundred", "Toeslag", "150", "ok"},
      {"scientific", "Toeslag", "1e3", "ok"},
      {"scientific with capital and sign", "Toeslag", "2.5E-1", "ok"},

      {"blank name wins over a bad amount", " \u00a0 ", "abc", "error.charge.name_required"},
      {"empty name", "", "1", "error.charge.name_required"},
      {"empty amount", "Porto", "", "error.charge.invalid_amount"},
      {"letters", "Porto", "abc", "error.charge.invalid_amount"},
      {"decimal comma", "Porto", "12,50", "error.charge.invalid_amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Charge charge;
    charge.name = c.charge_name;
    charge.amount = c.amount;
    std::string got = "ok";
    try {
      validate_charge(charge);
    } catch (const core::ApiError& e) {
      got = e.error_key();
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace kestrune::domain
