/*
 * Checks decimal arithmetic by comparing printed text, which pins the scale as well as the value:
 * 2.00 and 2 are equal numbers but different results. One table of worked values drives the
 * parameterized test, where apply parses the operands, carries out the named operation and prints
 * the outcome. Separate tests cover what a result table can't show: texts that parsing refuses,
 * operations that must throw, and the helpers that change scale or sign. The limits throughout are
 * a coefficient of at most 96 bits, 79228162514264337593543950335, and a scale from 0 to 28.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using kestrune::core::Decimal;

namespace {

// Reads an operand that must be valid. A mistyped one throws with its text in the message, rather
// than an empty optional being dereferenced.
Decimal dec(const char* text) {
  auto d = Decimal::parse(text);
  if (!d) throw std::invalid_argument(std::string("bad test value ") + text);
  return *d;
}

// One worked value: `a op b` (or `op a` for parse and r2) gives the text `want`.
struct Worked {
  // Becomes part of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  const char* a;
  const char* op;
  const char* b;
  const char* want;
};

// Parse and r2 return before b is read, because their rows leave b empty and dec refuses an empty
// text.
std::string apply(const Worked& c) {
  const std::string op = c.op;
  if (op == "parse") {
    // A refusal is a result here, not an error, so this goes past dec. Digits beyond the 28th
    // place round with a half going up: 5 in the 29th place gives 1 in the 28th, whereas dividing
    // down to that same half gives 0.
    auto d = Decimal::parse(c.a);
    return d ? d->to_string() : "refused";
  }
  // A half goes to the even neighbour: 0.105 is 10.5 hundredths and gives 0.10, 0.135 is 13.5 and
  // gives 0.14. A shorter scale is not padded, so 1.5 stays 1.5, and a negative value that rounds
  // to zero loses its sign.
  if (op == "r2") return dec(c.a).round_dp(2).to_string();
  const Decimal a = dec(c.a);
  const Decimal b = dec(c.b);
  // The larger scale wins, 1.50 + 2 being 3.50, until the coefficient outgrows 96 bits. Then
  // digits are dropped from the end: 12.4537815126050420168067226898 would need 30 digits, so it
  // is rounded to 12.453781512605042016806722690.
  if (op == "+") return (a + b).to_string();
  // A zero on the left gives the other operand negated at that operand's own scale: 0.00 - 1.5 is
  // -1.5, not -1.50.
  if (op == "-") return (a - b).to_string();
  // Scales add up, so 12.50 * 0.85 has four places, 10.6250. A sum above 28 is rounded back: 1 at
  // scale 14 times 25 at scale 15 is 25 at scale 29, and the half in 2.5 goes to the even 2. A
  // zero operand gives a plain 0 whatever the scales.
  if (op == "*") return (a * b).to_string();
  // The scale starts at the dividend's less the divisor's, not below 0, and grows until the
  // quotient is exact: 4.00 / 2 stays at 2.00, 1 / 8 grows to 0.125. A quotient that never ends
  // takes as many digits as fit: 100 / 3 gets 29, but 12100.00 / 127 gets 28, as 29 digits
  // starting with 95 would exceed the 96 bits.
  if (op == "/") return (a / b).to_string();
  // Scale plays no part here: 1.50 and 1.5 compare equal although they print differently.
  if (op == "<=>") {
    const auto o = a <=> b;
    return o < 0 ? "<" : (o > 0 ? ">" : "==");
  }
  // A mistyped op fails its row instead of passing unnoticed.
  throw std::invalid_argument("unknown op " + op);
}

class DecimalWorked : public testing::TestWithParam<Worked> {};

TEST_P(DecimalWorked, GivesExpectedText) { EXPECT_EQ(apply(GetParam()), GetParam().want); }

// Rows sit in pairs around a limit, so that a change to a fast path or a rounding step shows on
// one side of it. For example, the largest value plus 0.4 rounds back to itself, and the even
// value just below it plus 0.5 stays put as well, while the largest plus 0.5 has to throw and is
// therefore tested with the overflows. When adding a row, write the expected text with its
// trailing zeros, since they are compared too.
const Worked kWorked[] = {
    // addition and subtraction: exact at the larger scale
    {"add_keeps_larger_scale", "1.50", "+", "2", "3.50"},
    {"add_many_digits", "24544.95034", "+", ".3451204593", "24545.2954604593"},
    {"sub_to_zero_keeps_scale", "1.5", "+", "-1.5", "0.0"},
    {"zero_plus_keeps_other_scale", "0.000", "+", "1.5", "1.5"},
    {"plus_zero_keeps_own_scale", "1.5", "+", "0.000", "1.5"},
    {"zero_minus_negates_other", "0.00", "-", "1.5", "-1.5"},
    {"zero_minus_zero_is_other", "0", "-", "0.00", "0.00"},
    {"sub_sign_flip", "2", "-", "3.25", "-1.25"},
    // addition that gives up fractional digits to fit 96 bits (half to even)
    {"add_rounds_last_digit", "11.815126050420168067226890757", "+", "0.6386554621848739495798319328",
     "12.453781512605042016806722690"},
    {"add_drops_three_digits", "0.0872727272727272727272727272", "+", "843.65000000", "843.7372727272727272727272727"},
    {"add_drops_one_digit", "7314.6229858868828353570724702", "+", "1000", "8314.622985886882835357072470"},
    {"add_tiny_to_huge", "11815126050420168067226890757", "+", "0.4386554621848739495798319328",
     "11815126050420168067226890757"},
    {"add_max_half_below", "79228162514264337593543950335", "+", "0.4", "79228162514264337593543950335"},
    {"add_half_to_even", "79228162514264337593543950334", "+", "0.5", "79228162514264337593543950334"},
    // the 64-bit paths at their edges: the result leaves 64 bits, an operand does not fit
    {"add_past_int64", "9223372036854775807", "+", "1", "9223372036854775808"},
    {"add_below_int64", "-9223372036854775808", "-", "1", "-9223372036854775809"},
    {"add_operand_past_int64", "9223372036854775808", "+", "0.5", "9223372036854775808.5"},
    {"add_aligned_by_10_9", "9223372036854775807", "+", "0.000000001", "9223372036854775807.000000001"},
    {"add_aligned_by_10_10", "1", "+", "0.0000000001", "1.0000000001"},

    // multiplication: scale is the sum of scales
    {"mul_sums_scales", "12.50", "*", "0.85", "10.6250"},
    {"mul_line", "3", "*", "19.99", "59.97"},
    {"mul_discount_factor", "0.9", "*", "100.00", "90.000"},
    {"mul_sign", "-1.5", "*", "2.25", "-3.375"},
    {"mul_zero_is_plain_zero", "0.00", "*", "1.5", "0"},
    {"mul_scale_over_28_rounds_even", "0.00000000000001", "*", "0.000000000000025", "0.0000000000000000000000000002"},
    {"mul_scale_over_28_rounds_up", "0.00000000000001", "*", "0.000000000000035", "0.0000000000000000000000000004"},
    {"mul_rounds_to_zero_at_28", "0.00000000000001", "*", "0.000000000000000000004", "0.0000000000000000000000000000"},
    {"mul_small_coefficients_past_47", "0.0000000000000000000000000001", "*", "0.0000000000000000000000000001", "0"},
    {"mul_drops_digits_to_fit", "79228162514264337593543950335", "*", "1.0", "79228162514264337593543950335"},
    {"mul_64bit_operands_past_96_bits", "9999999999.999999999", "*", "9999999999.999999999",
     "99999999999999999980.00000000"},
    {"mul_wide", "123456789012345678.9", "*", "0.00000000001", "1234567.890123456789"},
    {"mul_int64_min", "-9223372036854775808", "*", "-1", "9223372036854775808"},
    {"mul_operand_past_int64", "9223372036854775808", "*", "-2", "-18446744073709551616"},
    {"mul_int64_product_past_96_bits", "92233720368547.75807", "*", "92233720368547.75807",
     "8507059173023461584739690778"},
    {"mul_scale_exactly_28", "0.00000000000001", "*", "0.00000000000003", "0.0000000000000000000000000003"},

    // division: smallest exact scale not below the scale difference, else full precision
    {"div_exact_scale_difference", "12.88", "/", "5.6", "2.3"},
    {"div_keeps_dividend_scale", "4.00", "/", "2", "2.00"},
    {"div_exact_below_zero_scale", "10", "/", "0.5", "20"},
    {"div_inexact_start_ends_exact", "1.5", "/", "0.75", "2"},
    {"div_smallest_exact", "1", "/", "8", "0.125"},
    {"div_adds_digits", "0.1", "/", "10", "0.01"},
    {"div_exact_longer", "1234.5678", "/", "1000", "1.2345678"},
    {"div_vat_of_net", "1259.37", "/", "100", "12.5937"},
    {"div_whole_to_fraction", "420", "/", "100", "4.2"},
    {"div_third", "1.00", "/", "3", "0.3333333333333333333333333333"},
    {"div_two_thirds_rounds", "2", "/", "3", "0.6666666666666666666666666667"},
    {"div_negative", "-2", "/", "3", "-0.6666666666666666666666666667"},
    {"div_both_negative", "-7.5", "/", "-2.5", "3"},
    {"div_29_digits", "100", "/", "3", "33.333333333333333333333333333"},
    {"div_28_digits", "1000.00", "/", "121", "8.264462809917355371900826446"},
    {"div_rounds_half_up_remainder", "1023427554493", "/", "43432632", "23563.562864276795382789603909"},
    {"div_vat_included", "12100.00", "/", "127", "95.27559055118110236220472441"},
    {"div_rounds_to_zero", "0.0000000000000000000000000001", "/", "3", "0"},
    {"div_rounds_to_last_place", "0.0000000000000000000000000002", "/", "3", "0.0000000000000000000000000001"},
    {"div_near_max", "7922816251426433759354395033.5", "/", "0.1", "79228162514264337593543950335"},
    // division by a power of ten: the point moves, or the long division takes over
    {"div_ten_keeps_scale", "1.500", "/", "10", "0.150"},
    {"div_hundred_negative", "-1.5", "/", "100", "-0.015"},
    {"div_hundred_wide_dividend", "79228162514264337593543950335", "/", "1000", "79228162514264337593543950.335"},
    {"div_hundredth_whole", "3", "/", "0.01", "300"},
    {"div_hundredth_scaled", "7", "/", "0.0100", "700"},
    {"div_ten_past_last_place_even", "0.0000000000000000000000000005", "/", "10", "0"},
    {"div_ten_past_last_place_up", "0.0000000000000000000000000015", "/", "10", "0.0000000000000000000000000002"},

    // comparison by value
    {"cmp_scales_equal", "1.50", "<=>", "1.5", "=="},
    {"cmp_zero_scales", "0.00", "<=>", "0", "=="},
    {"cmp_negative", "-0.1", "<=>", "-0.1000000000000000000000000001", ">"},
    {"cmp_signs", "-5", "<=>", "3", "<"},
    {"cmp_wide", "79228162514264337593543950335", "<=>", "7922816251426433759354395033.5", ">"},

    // rounding to 2 places, half to even on the magnitude
    {"r2_half_down_to_even", "0.105", "r2", "", "0.10"},
    {"r2_half_up_to_even", "0.135", "r2", "", "0.14"},
    {"r2_negative_keeps_sign", "-2.345", "r2", "", "-2.34"},
    {"r2_above_half", "12.5937", "r2", "", "12.59"},
    {"r2_half_to_zero", "-0.005", "r2", "", "0.00"},
    {"r2_short_scale_unchanged", "1.5", "r2", "", "1.5"},
    {"r2_int64_min", "-9223372036854775.808", "r2", "", "-9223372036854775.81"},
    {"r2_past_int64_half_even", "-92233720368547758.085", "r2", "", "-92233720368547758.08"},
    {"r2_past_int64", "9223372036854775.8085", "r2", "", "9223372036854775.81"},
    {"r2_nineteen_places", "0.0000000000000000015", "r2", "", "0.00"},
    {"r2_twenty_places", "0.00500000000000000000", "r2", "", "0.00"},
    {"r2_twenty_places_up", "0.00500000000000000001", "r2", "", "0.01"},

    // plain text
    {"parse_scale_counts_trailing_zeros", "1.500", "parse", "", "1.500"},
    {"parse_point_first", ".5", "parse", "", "0.5"},
    {"parse_signs", "-.5", "parse", "", "-0.5"},
    {"parse_plus", "+7", "parse", "", "7"},
    {"parse_negative_zero", "-0.00", "parse", "", "0.00"},
    {"parse_trailing_point", "1.", "parse", "", "1"},
    {"parse_separator", "1_000", "parse", "", "1000"},
    {"parse_separators_around_point", "1_._5", "parse", "", "1.5"},
    {"parse_leading_zeros", "00001.1", "parse", "", "1.1"},
    {"parse_beyond_28_places", "0.00000_00000_00000_00000_00000_00100", "parse", "", "0.0000000000000000000000000001"},
    {"parse_29th_place_rounds_up", "0.00000000000000000000000000005", "parse", "", "0.0000000000000000000000000001"},
    {"parse_29th_place_rounds_down", "0.000000000000000000000000000049", "parse", "", "0.0000000000000000000000000000"},
    {"parse_coefficient_full_rounds", "11111_11111_11111.11111_11111_11195", "parse", "",
     "111111111111111.11111111111120"},
    {"parse_rounding_carries", "99999_99999_99999.99999_99999_99995", "parse", "", "1000000000000000.0000000000000"},
    {"parse_rounding_at_scale_0", "99999_99999_99999_99999_99999_999.99", "parse", "", "10000000000000000000000000000"},
    {"parse_rounding_past_max", "7922816251426433759354395033.55", "parse", "", "7922816251426433759354395034"},
    {"parse_nineteen_digits", "-9999999999.999999999", "parse", "", "-9999999999.999999999"},
    {"parse_twenty_digits", "99999999999999999999", "parse", "", "99999999999999999999"},
    {"parse_max", "-79228162514264337593543950335", "parse", "", "-79228162514264337593543950335"},

    // scientific text, only after the plain form fails
    {"sci_positive_exponent", "1.5e2", "parse", "", "150"},
    {"sci_lowers_scale_first", "1.50E1", "parse", "", "15.0"},
    {"sci_signed_exponent", "-2.5e+3", "parse", "", "-2500"},
    {"sci_negative_exponent", "1.5e-2", "parse", "", "0.015"},
    {"sci_scale_28", "1e-28", "parse", "", "0.0000000000000000000000000001"},
    {"sci_largest", "7.9228162514264337593543950335e28", "parse", "", "79228162514264337593543950335"},
    {"sci_zero_huge_exponent", "0e100", "parse", "", "0"},
};

// Names the tests after their rows instead of by index, so a failure points at its row and a
// filter can pick it out.
INSTANTIATE_TEST_SUITE_P(Table, DecimalWorked, testing::ValuesIn(kWorked),
                         [](const testing::TestParamInfo<Worked>& info) { return std::string(info.param.name); });

// Refusal is an empty optional, not an exception, also for numbers that are well formed but out of
// range.
TEST(Decimal, RefusedTexts) {
  // The exponent texts mark the scale limit: 1e-28 is read, but 1.0e-28 already has one place of
  // its own, would need scale 29 and is refused. At the other end 1e29 exceeds the largest value,
  // about 7.9e28. A separator may not come before the first digit.
  const char* refused[] = {
      "",
      "-",
      ".",
      "+",
      "_1",
      "-_1",
      "1,5",
      "1.2.3",
      " 1",
      "1 ",
      "abc",
      "1-",
      "--1",
      "1e",
      "e5",
      "1e5e5",
      "1e-+5",
      "1.0e-28",
      "1e-29",
      "1e29",
      "0x10",
      "1.5e2.5",
      "79228162514264337593543950336",             // integer part too large
      "79_228_162_514_264_337_593_543_950_335.6",  // rounds past the range at scale 0
      "0.0000000000000000000000000001.5",          // second point after the rounded digits
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Decimal::parse(text).has_value());
  }
  // The plain form never reads an exponent.
  EXPECT_FALSE(Decimal::parse_plain("1.5e2").has_value());
  // The reverse holds too: the scientific form insists on an exponent, so a text is accepted by
  // one of the two forms and not by both.
  EXPECT_FALSE(Decimal::parse_scientific("1.5").has_value());
}

TEST(Decimal, OverflowIsAnErrorNeverWrapped) {
  // The largest coefficient, 2^96 - 1. It is odd, which decides the half case below: the even
  // neighbour lies above it, out of range.
  const Decimal max = dec("79228162514264337593543950335");
  EXPECT_THROW(max + dec("1"), std::overflow_error);
  EXPECT_THROW(max + dec("0.5"), std::overflow_error);  // rounds up past the range
  // The range reaches equally far below zero, so the negated maximum is still a value and one less
  // is not.
  EXPECT_THROW(-max - dec("1"), std::overflow_error);
  // Giving up fractional digits can't help, as the whole part is already too large. Times 1.0 the
  // same operand fits after dropping one digit.
  EXPECT_THROW(max * dec("1.1"), std::overflow_error);
  EXPECT_THROW(max * max, std::overflow_error);
  EXPECT_THROW(max / dec("0.1"), std::overflow_error);
  // The division runs first and gives 10^28, which fits; the product with max is what overflows.
  EXPECT_THROW(dec("1") / dec("0.0000000000000000000000000001") * max, std::overflow_error);
  // The first coefficient that no longer fits. The cast comes before the shift because an int
  // can't be shifted by 96 bits.
  EXPECT_THROW(Decimal::from_parts((__int128(1) << 96), 0), std::overflow_error);
  EXPECT_THROW(Decimal::from_parts(1, 29), std::overflow_error);
  // Ten at scale 28 needs the coefficient 10^29, above the limit of about 7.9 * 10^28, although
  // the value itself is small.
  EXPECT_THROW(dec("10").rescaled(28), std::overflow_error);
  // A zero divisor counts as zero at any scale and has its own exception type, so callers can tell
  // it from an overflow.
  EXPECT_THROW(dec("1") / dec("0.00"), std::domain_error);
}

// The helpers differ in what they do to the scale: normalized strips trailing zeros, rescaled sets
// the scale exactly, trunc_dp can just shorten it, and abs leaves it alone.
TEST(Decimal, ScaleHelpers) {
  EXPECT_EQ(dec("1.500").normalized().to_string(), "1.5");
  EXPECT_EQ(dec("-2.00").normalized().to_string(), "-2");
  // A zero loses its places as well, rather than keeping the scale it was written with.
  EXPECT_EQ(dec("0.000").normalized().to_string(), "0");
  // Padding multiplies the coefficient, 15 at scale 1 becoming 1500 at scale 3, which is why
  // rescaled can overflow.
  EXPECT_EQ(dec("1.5").rescaled(3).to_string(), "1.500");
  // Shortening rounds: 125.5 hundredths become 126.
  EXPECT_EQ(dec("1.255").rescaled(2).to_string(), "1.26");
  // Cuts toward zero, where rounding would give -1.26.
  EXPECT_EQ(dec("-1.259").trunc_dp(2).to_string(), "-1.25");
  // Unlike rescaled, a shorter scale is not padded to 1.20.
  EXPECT_EQ(dec("1.2").trunc_dp(2).to_string(), "1.2");
  EXPECT_EQ(dec("-0.50").abs().to_string(), "0.50");
  EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
  // The sign belongs to the coefficient, and the scale of 3 supplies the leading zeros: -5
  // thousandths.
  EXPECT_EQ(Decimal::from_parts(-5, 3).to_string(), "-0.005");
  EXPECT_EQ(Decimal().to_string(), "0");
}

}  // namespace
