// Decimal: an exact decimal number, a signed coefficient of at most 96 bits divided by
// 10^scale with a scale of 0 to 28. A value keeps its scale (1.50 stays "1.50"); rounding is
// half to even. Money, quantities and rates are stored and sent as text, never as a double.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;

  Decimal() = default;  // zero, scale 0
  // Integer value, scale 0.
  static Decimal from_int(std::int64_t value);
  // coefficient / 10^scale; throws std::overflow_error when the coefficient exceeds 96 bits
  // or the scale exceeds 28.
  static Decimal from_parts(__int128 coefficient, std::uint32_t scale);

  // Plain decimal text: optional sign, digits with at most one point (".5" allowed), "_"
  // after the first digit skipped, scale = digits written after the point. Digits beyond
  // the type's precision after the point are rounded away, half up on the first digit that
  // does not fit. No trimming, no decimal comma, no exponent. Empty optional on failure
  // (also for an integer part beyond 96 bits).
  static std::optional<Decimal> parse_plain(std::string_view text);
  // Scientific text "<plain>e<exponent>" (e or E, exponent with an optional sign). A
  // negative exponent raises the scale (above 28 fails); a positive one lowers the scale and
  // multiplies by what remains. Empty optional on failure.
  static std::optional<Decimal> parse_scientific(std::string_view text);
  // parse_plain, then parse_scientific when that fails and the text holds e or E.
  static std::optional<Decimal> parse(std::string_view text);

  // Text with exactly `scale()` fractional digits, "-" for negatives ("-0.50"), never an
  // exponent.
  std::string to_string() const;

  std::uint32_t scale() const noexcept { return scale_; }
  __int128 coefficient() const noexcept { return coef_; }
  bool is_zero() const noexcept { return coef_ == 0; }
  bool is_negative() const noexcept { return coef_ < 0; }
  bool is_positive() const noexcept { return coef_ > 0; }

  // Addition and subtraction are exact with the larger scale; throw std::overflow_error when
  // the result exceeds 96 bits even after giving up fractional digits.
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator-() const;
  // Scale = sum of scales; rounded (half to even) to as many fractional digits as fit.
  // Throws std::overflow_error when the integer part does not fit.
  Decimal operator*(const Decimal& other) const;
  // Smallest exact scale not below dividend scale - divisor scale; a non-terminating
  // quotient is carried to as many digits as fit (scale at most 28), rounded half to even,
  // its trailing zeros dropped. A zero dividend gives 0. Throws std::domain_error on a zero
  // divisor and std::overflow_error when the quotient does not fit.
  Decimal operator/(const Decimal& other) const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
  Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
  Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
  Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

  // By value, whatever the scales: 1.50 == 1.5.
  std::strong_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const;

  Decimal abs() const;
  // Half to even on the magnitude, sign kept; a value with scale <= dp is returned unchanged.
  Decimal round_dp(std::uint32_t dp) const;
  // Rounds away toward zero to at most dp digits (truncation); unchanged when scale <= dp.
  Decimal trunc_dp(std::uint32_t dp) const;
  // Same value with trailing fractional zeros removed ("1.500" -> "1.5", "2.00" -> "2").
  Decimal normalized() const;
  // Same value at a larger scale ("1.5" at 2 -> "1.50"); throws std::overflow_error when it
  // does not fit. A smaller scale than the current one rounds half to even.
  Decimal rescaled(std::uint32_t scale) const;

  // Nearest double; only for display or statistics, never for money.
  double to_double() const;

 private:
  __int128 coef_ = 0;
  std::uint32_t scale_ = 0;
};

}  // namespace kestrune::core
