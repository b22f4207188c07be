// Decimal: an exact decimal number, a signed coefficient of at most 96 bits divided by
// 10^scale with a scale of 0 to 28. A value keeps its scale (1.50 stays "1.50"); rounding is
// half to even. Money, quantities and rates are stored and sent as text, never as a double.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

namespace decimal_detail {

inline constexpr std::array<std::uint64_t, 20> kPow10u64 = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

inline bool fits_int64(__int128 v) noexcept { return v == __int128(std::int64_t(v)); }

}  // namespace decimal_detail

// The common cases of the arithmetic (operands of 64 bits, results that fit at once) are
// written inline: one document's totals take thousands of them, and a call that returns a
// value through memory costs more than the arithmetic itself. The rest is out of line.
class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;

  Decimal() = default;  // zero, scale 0
  // Copied member by member: the coefficient then moves as the pair of 64-bit words it is
  // computed in. A copy of the whole object moves it as one 128-bit word, which stalls when
  // it reads what was just written as two halves.
  Decimal(const Decimal& other) noexcept : coef_(other.coef_), scale_(other.scale_) {}
  Decimal& operator=(const Decimal& other) noexcept {
    coef_ = other.coef_;
    scale_ = other.scale_;
    return *this;
  }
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
  static std::optional<Decimal> parse(std::string_view text) {
    if (auto d = parse_short(text)) return d;
    return parse_long(text);
  }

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
  Decimal operator+(const Decimal& other) const {
    // A zero operand gives the other one unchanged, scale included.
    if (coef_ == 0) return other;
    if (other.coef_ == 0) return *this;
    return add(coef_, scale_, other.coef_, other.scale_);
  }
  Decimal operator-(const Decimal& other) const {
    if (coef_ == 0) return -other;
    if (other.coef_ == 0) return *this;
    return add(coef_, scale_, -other.coef_, other.scale_);
  }
  Decimal operator-() const;
  // Scale = sum of scales; rounded (half to even) to as many fractional digits as fit.
  // Throws std::overflow_error when the integer part does not fit.
  Decimal operator*(const Decimal& other) const {
    if (coef_ == 0 || other.coef_ == 0) return Decimal();
    const std::uint32_t scale = scale_ + other.scale_;
    if (scale <= kMaxScale && decimal_detail::fits_int64(coef_) && decimal_detail::fits_int64(other.coef_)) {
      const __int128 p = __int128(std::int64_t(coef_)) * std::int64_t(other.coef_);
      if (p <= kMaxMagnitude && p >= -kMaxMagnitude) return Decimal(p, scale);
    }
    return multiply(other);
  }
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
  Decimal round_dp(std::uint32_t dp) const {
    if (scale_ <= dp) return *this;
    if (scale_ - dp <= 19 && decimal_detail::fits_int64(coef_)) {
      const auto v = std::int64_t(coef_);
      const std::uint64_t m = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
      const std::uint64_t p = decimal_detail::kPow10u64[scale_ - dp];
      std::uint64_t q = m / p;
      const std::uint64_t r = m % p;
      if (r > p - r || (r == p - r && (q & 1) != 0)) ++q;
      return Decimal(v < 0 ? -__int128(q) : __int128(q), dp);
    }
    return round_wide(dp);
  }
  // Rounds away toward zero to at most dp digits (truncation); unchanged when scale <= dp.
  Decimal trunc_dp(std::uint32_t dp) const;
  // Same value with trailing fractional zeros removed ("1.500" -> "1.5", "2.00" -> "2").
  Decimal normalized() const;
  // Same value at a larger scale ("1.5" at 2 -> "1.50"); throws std::overflow_error when it
  // does not fit. A smaller scale than the current one rounds half to even.
  Decimal rescaled(std::uint32_t scale) const;

 private:
  static constexpr __int128 kMaxMagnitude = (__int128(1) << 96) - 1;

  // A value already known to be in range.
  Decimal(__int128 coefficient, std::uint32_t scale) noexcept : coef_(coefficient), scale_(scale) {}

  // parse_plain of a text of at most 19 digits and no underscore, else empty.
  static std::optional<Decimal> parse_short(std::string_view text) {
    if (text.size() > 21) return std::nullopt;
    std::size_t j = 0;
    const bool minus = j < text.size() && text[j] == '-';
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::uint64_t value = 0;
    std::uint32_t digits = 0;
    std::uint32_t places = 0;
    bool point = false;
    for (; j < text.size(); ++j) {
      const char c = text[j];
      if (c >= '0' && c <= '9') {
        value = value * 10 + std::uint64_t(c - '0');
        ++digits;
        if (point) ++places;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        return std::nullopt;
      }
    }
    // 19 digits stay below 2^64 and within 28 places: nothing needs rounding.
    if (digits == 0 || digits > 19) return std::nullopt;
    return Decimal(minus ? -__int128(value) : __int128(value), places);
  }
  // parse past parse_short.
  static std::optional<Decimal> parse_long(std::string_view text);
  // The sum of a * 10^-sa and b * 10^-sb, neither zero.
  static Decimal add(__int128 a, std::uint32_t sa, __int128 b, std::uint32_t sb) {
    const std::uint32_t s = sa > sb ? sa : sb;
    // Operands of 64 bits aligned by at most 10^9 stay below 2^94, and so does their sum.
    if (s - sa <= 9 && s - sb <= 9 && decimal_detail::fits_int64(a) && decimal_detail::fits_int64(b)) {
      const __int128 x = __int128(std::int64_t(a)) * std::int64_t(decimal_detail::kPow10u64[s - sa]);
      const __int128 y = __int128(std::int64_t(b)) * std::int64_t(decimal_detail::kPow10u64[s - sb]);
      return Decimal(x + y, s);
    }
    return add_wide(a, sa, b, sb);
  }
  static Decimal add_wide(__int128 a, std::uint32_t sa, __int128 b, std::uint32_t sb);
  Decimal multiply(const Decimal& other) const;
  Decimal round_wide(std::uint32_t dp) const;

  __int128 coef_ = 0;
  std::uint32_t scale_ = 0;
};

}  // namespace kestrune::core
