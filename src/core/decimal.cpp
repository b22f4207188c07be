#include "core/decimal.hpp"

#include <array>
#include <charconv>
#include <stdexcept>

namespace kestrune::core {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr u128 kMaxCoef = (u128(1) << 96) - 1;

constexpr std::array<u128, 39> make_pow10() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr auto kPow10 = make_pow10();

[[noreturn]] void overflow() { throw std::overflow_error("decimal overflow"); }

u128 magnitude(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }
i128 with_sign(u128 m, bool negative) { return negative ? -i128(m) : i128(m); }

// Most money fits 64 bits; 64-bit division is one instruction, 128-bit division a library call.
bool fits64(u128 v) { return (v >> 64) == 0; }
u128 quotient(u128 a, u128 b) { return fits64(a) && fits64(b) ? u128(std::uint64_t(a) / std::uint64_t(b)) : a / b; }
u128 remainder(u128 a, u128 b) { return fits64(a) && fits64(b) ? u128(std::uint64_t(a) % std::uint64_t(b)) : a % b; }

// k when v == 10^k, else -1.
int power_of_ten(u128 v) {
  for (int k = 0; k <= int(Decimal::kMaxScale); ++k) {
    if (kPow10[k] == v) return k;
    if (kPow10[k] > v) break;
  }
  return -1;
}

// Unsigned 256-bit integer, little-endian 64-bit limbs. Wide enough for a 96-bit coefficient
// times 10^28 (alignment) and for the product of two coefficients.
struct U256 {
  std::array<std::uint64_t, 4> w{};

  static U256 of(u128 v) {
    U256 r;
    r.w[0] = std::uint64_t(v);
    r.w[1] = std::uint64_t(v >> 64);
    return r;
  }
  static U256 product(u128 a, u128 b) {
    const std::uint64_t x[2] = {std::uint64_t(a), std::uint64_t(a >> 64)};
    const std::uint64_t y[2] = {std::uint64_t(b), std::uint64_t(b >> 64)};
    U256 r;
    for (int i = 0; i < 2; ++i) {
      std::uint64_t carry = 0;
      for (int j = 0; j < 2; ++j) {
        const u128 t = u128(x[i]) * y[j] + r.w[i + j] + carry;
        r.w[i + j] = std::uint64_t(t);
        carry = std::uint64_t(t >> 64);
      }
      r.w[i + 2] = carry;
    }
    return r;
  }
  void add(const U256& o) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const u128 t = u128(w[i]) + o.w[i] + carry;
      w[i] = std::uint64_t(t);
      carry = std::uint64_t(t >> 64);
    }
  }
  // Requires *this >= o.
  void sub(const U256& o) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::uint64_t a = w[i];
      const std::uint64_t d = a - o.w[i] - borrow;
      borrow = (a < o.w[i] || (a == o.w[i] && borrow)) ? 1 : 0;
      w[i] = d;
    }
  }
  void increment() {
    for (auto& limb : w)
      if (++limb != 0) break;
  }
  // Divides in place by d (non-zero) and returns the remainder.
  std::uint64_t divide(std::uint64_t d) {
    u128 rem = 0;
    for (std::size_t i = w.size(); i-- > 0;) {
      const u128 cur = (rem << 64) | w[i];
      w[i] = std::uint64_t(cur / d);
      rem = cur % d;
    }
    return std::uint64_t(rem);
  }
  int bit_length() const {
    for (std::size_t i = w.size(); i-- > 0;)
      if (w[i] != 0) return int(i * 64) + 64 - __builtin_clzll(w[i]);
    return 0;
  }
  bool fits_coefficient() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
  u128 low() const { return (u128(w[1]) << 64) | w[0]; }
  friend std::strong_ordering operator<=>(const U256& a, const U256& b) {
    for (std::size_t i = a.w.size(); i-- > 0;)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return std::strong_ordering::equal;
  }
};

using decimal_detail::kPow10u64;

struct Fitted {
  u128 magnitude;
  std::uint32_t scale;
};

// Brings a magnitude at `scale` into the 96-bit range by dropping at least `min_drop`
// fractional digits and otherwise as few as needed, rounding half to even on the exact
// value. Throws std::overflow_error when even the integer part does not fit.
Fitted fit(U256 x, std::uint32_t scale, std::uint32_t min_drop) {
  std::uint32_t dropped = 0;
  std::uint64_t digit = 0;  // last digit dropped
  bool sticky = false;      // any non-zero digit below it
  auto drop = [&](std::uint32_t n) {
    while (n > 0) {
      const std::uint32_t c = n < 19 ? n : 19;
      const std::uint64_t r = x.divide(kPow10u64[c]);
      sticky = sticky || digit != 0 || r % kPow10u64[c - 1] != 0;
      digit = r / kPow10u64[c - 1];
      n -= c;
      dropped += c;
    }
  };
  // 77/256 is just below log10(2), so this many digits are always too few to fit: dropping
  // them at once skips no candidate.
  const int bits = x.bit_length();
  std::uint32_t bulk = bits > 97 ? std::uint32_t((bits - 97) * 77 / 256) : 0;
  if (bulk < min_drop) bulk = min_drop;
  if (bulk > scale) overflow();
  drop(bulk);
  for (;;) {
    U256 q = x;
    if (digit > 5 || (digit == 5 && (sticky || (q.w[0] & 1) != 0))) q.increment();
    if (q.fits_coefficient()) return {q.low(), scale - dropped};
    if (dropped == scale) overflow();
    drop(1);
  }
}

// a * 10^k for a coefficient magnitude and k <= 28.
U256 aligned(u128 a, std::uint32_t k) { return U256::product(a, kPow10[k]); }

std::string digits_of(u128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  for (; !fits64(v); v /= 10) *--p = char('0' + int(v % 10));
  std::uint64_t n = std::uint64_t(v);
  do {
    *--p = char('0' + int(n % 10));
    n /= 10;
  } while (n != 0);
  return std::string(p, buf + sizeof buf);
}

}  // namespace

Decimal Decimal::from_int(std::int64_t value) { return from_parts(value, 0); }

Decimal Decimal::from_parts(__int128 coefficient, std::uint32_t scale) {
  if (scale > kMaxScale || magnitude(coefficient) > kMaxCoef) overflow();
  Decimal d;
  d.coef_ = coefficient;
  d.scale_ = scale;
  return d;
}

namespace {

// parse_plain of any text: underscores, more digits than 64 bits hold, rounding.
std::optional<Decimal> parse_plain_full(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  u128 coef = 0;
  std::uint32_t scale = 0;
  bool point = false;
  bool any_digit = false;
  bool rounded = false;  // precision is used up; later digits are only checked
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (!any_digit) return std::nullopt;
      continue;
    }
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    any_digit = true;
    const unsigned d = unsigned(c - '0');
    if (rounded) continue;
    if (point && scale == Decimal::kMaxScale) {
      rounded = true;
    } else {
      const u128 next = coef * 10 + d;
      if (next <= kMaxCoef) {
        coef = next;
        if (point) ++scale;
        continue;
      }
      if (!point) return std::nullopt;  // integer part too large
      rounded = true;
    }
    // d is the first digit that does not fit: round half up on it.
    if (d >= 5 && ++coef > kMaxCoef) {
      if (scale == 0) return std::nullopt;
      coef = (coef + 5) / 10;
      --scale;
    }
  }
  if (!any_digit) return std::nullopt;
  return Decimal::from_parts(with_sign(coef, negative), scale);
}

}  // namespace

std::optional<Decimal> Decimal::parse_plain(std::string_view text) {
  // Most texts are a few plain digits with a point; anything else takes the full path.
  if (auto d = parse_short(text)) return d;
  return parse_plain_full(text);
}

std::optional<Decimal> Decimal::parse_scientific(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  const auto base = parse_plain(text.substr(0, e));
  if (!base) return std::nullopt;
  std::string_view exp = text.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  std::uint32_t n = 0;
  if (exp.empty() || exp[0] < '0' || exp[0] > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), n);
  if (ec != std::errc() || end != exp.data() + exp.size()) return std::nullopt;

  if (negative) {
    if (n > kMaxScale || base->scale_ + n > kMaxScale) return std::nullopt;
    return from_parts(base->coef_, base->scale_ + n);
  }
  if (n <= base->scale_) return from_parts(base->coef_, base->scale_ - n);
  if (base->coef_ == 0) return Decimal();
  const std::uint32_t rest = n - base->scale_;
  if (rest > kMaxScale) return std::nullopt;
  i128 coef = 0;
  if (__builtin_mul_overflow(base->coef_, i128(kPow10[rest]), &coef) || magnitude(coef) > kMaxCoef) return std::nullopt;
  return from_parts(coef, 0);
}

std::optional<Decimal> Decimal::parse_long(std::string_view text) {
  if (auto d = parse_plain_full(text)) return d;
  if (text.find_first_of("eE") == std::string_view::npos) return std::nullopt;
  return parse_scientific(text);
}

std::string Decimal::to_string() const {
  std::string digits = digits_of(magnitude(coef_));
  if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
  if (scale_ > 0) digits.insert(digits.size() - scale_, 1, '.');
  if (coef_ < 0) digits.insert(0, 1, '-');
  return digits;
}

// The sum when an operand leaves 64 bits or the alignment exceeds 10^9.
Decimal Decimal::add_wide(i128 a, std::uint32_t sa, i128 b, std::uint32_t sb) {
  const std::uint32_t s = sa > sb ? sa : sb;
  i128 x = 0;
  i128 y = 0;
  i128 sum = 0;
  if (!__builtin_mul_overflow(a, i128(kPow10[s - sa]), &x) && !__builtin_mul_overflow(b, i128(kPow10[s - sb]), &y) &&
      !__builtin_add_overflow(x, y, &sum) && magnitude(sum) <= kMaxCoef) {
    return Decimal::from_parts(sum, s);
  }
  U256 ma = aligned(magnitude(a), s - sa);
  U256 mb = aligned(magnitude(b), s - sb);
  bool negative = a < 0;
  if ((a < 0) == (b < 0)) {
    ma.add(mb);
  } else if (ma >= mb) {
    ma.sub(mb);
  } else {
    mb.sub(ma);
    ma = mb;
    negative = b < 0;
  }
  const Fitted f = fit(ma, s, 0);
  return Decimal::from_parts(with_sign(f.magnitude, negative), f.scale);
}

Decimal Decimal::operator-() const {
  Decimal d = *this;
  d.coef_ = -coef_;
  return d;
}

Decimal Decimal::multiply(const Decimal& other) const {
  const bool negative = (coef_ < 0) != (other.coef_ < 0);
  const u128 a = magnitude(coef_);
  const u128 b = magnitude(other.coef_);
  const std::uint32_t scale = scale_ + other.scale_;
  // Two coefficients below 2^32 whose scales add up beyond 47 give plain zero: their product
  // is below 2^64 and so rounds away entirely. Kept so results match the usual 96-bit decimal.
  if ((a >> 32) == 0 && (b >> 32) == 0 && scale > kMaxScale + 19) return Decimal();
  u128 p = 0;
  if (fits64(a) && fits64(b)) {
    p = u128(std::uint64_t(a)) * std::uint64_t(b);
    if (p <= kMaxCoef && scale <= kMaxScale) return from_parts(with_sign(p, negative), scale);
  } else if (!__builtin_mul_overflow(a, b, &p) && p <= kMaxCoef && scale <= kMaxScale)
    return from_parts(with_sign(p, negative), scale);
  const Fitted f = fit(U256::product(a, b), scale, scale > kMaxScale ? scale - kMaxScale : 0);
  return from_parts(with_sign(f.magnitude, negative), f.scale);
}

Decimal Decimal::operator/(const Decimal& other) const {
  if (other.coef_ == 0) throw std::domain_error("decimal division by zero");
  if (coef_ == 0) return Decimal();
  const bool negative = (coef_ < 0) != (other.coef_ < 0);
  const u128 b = magnitude(other.coef_);
  const u128 a = magnitude(coef_);
  // A power-of-ten divisor only moves the point: the exact quotient is the dividend at scale
  // t, which the long division below would reach and then strip of trailing zeros.
  if (const int k = power_of_ten(b); k >= 0) {
    int t = int(scale_) - int(other.scale_) + k;
    if (remainder(a, kPow10[k]) == 0) {
      if (int(scale_) >= int(other.scale_))
        return from_parts(with_sign(quotient(a, kPow10[k]), negative), scale_ - other.scale_);
    } else if (t >= 0 && t <= int(kMaxScale)) {
      u128 m = a;
      while (t > 0 && remainder(m, 10) == 0) {
        m = quotient(m, 10);
        --t;
      }
      return from_parts(with_sign(m, negative), std::uint32_t(t));
    }
  }
  // Long division at growing scale: q is the quotient truncated at `scale`, r the remainder.
  // Both stay below 2^96, so q * 10^9 and r * 10^9 fit in 128 bits.
  u128 q = quotient(a, b);
  u128 r = remainder(a, b);
  int scale = int(scale_) - int(other.scale_);
  const bool inexact = r != 0;
  for (;;) {
    if (r == 0 && scale >= 0) break;
    if (r != 0 && scale == int(kMaxScale)) break;
    const int room = r == 0 ? -scale : int(kMaxScale) - scale;
    int n = room < 9 ? room : 9;
    // A chunk of n digits is safe when even all nines keep q in range; else go digit by digit.
    if ((q + 1) * kPow10[n] > kMaxCoef + 1) n = 1;
    const u128 next = q * kPow10[n] + quotient(r * kPow10[n], b);
    if (next > kMaxCoef) {
      if (scale < 0) overflow();
      break;  // q is the most precise quotient that fits
    }
    q = next;
    r = remainder(r * kPow10[n], b);
    scale += n;
  }
  if (r != 0) {
    const u128 twice = r * 2;
    if (twice > b || (twice == b && (q & 1) != 0)) ++q;
    if (q > kMaxCoef) {
      // Rounding carried past 96 bits: give up one more digit, the remainder being sticky.
      if (--scale < 0) overflow();
      const unsigned digit = unsigned(q % 10);
      q /= 10;
      if (digit > 5 || (digit == 5 && (q & 1) != 0)) ++q;
    }
  }
  if (inexact) {
    // The digits were added to carry the quotient; trailing zeros among them say nothing.
    while (scale > 0 && remainder(q, 10) == 0) {
      q = quotient(q, 10);
      --scale;
    }
  }
  return from_parts(with_sign(q, negative), std::uint32_t(scale));
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
  const int sa = coef_ > 0 ? 1 : (coef_ < 0 ? -1 : 0);
  const int sb = other.coef_ > 0 ? 1 : (other.coef_ < 0 ? -1 : 0);
  if (sa != sb || sa == 0) return sa <=> sb;
  if (scale_ == other.scale_) return coef_ <=> other.coef_;
  const std::uint32_t s = scale_ > other.scale_ ? scale_ : other.scale_;
  const auto m = aligned(magnitude(coef_), s - scale_) <=> aligned(magnitude(other.coef_), s - other.scale_);
  return sa > 0 ? m : 0 <=> m;
}

bool Decimal::operator==(const Decimal& other) const { return (*this <=> other) == 0; }

Decimal Decimal::abs() const { return coef_ < 0 ? -*this : *this; }

Decimal Decimal::round_wide(std::uint32_t dp) const {
  const u128 m = magnitude(coef_);
  if (fits64(m) && scale_ - dp <= 19) {
    const std::uint64_t p = kPow10u64[scale_ - dp];
    std::uint64_t q = std::uint64_t(m) / p;
    const std::uint64_t r = std::uint64_t(m) % p;
    if (r > p - r || (r == p - r && (q & 1) != 0)) ++q;
    return from_parts(with_sign(q, coef_ < 0), dp);
  }
  const u128 p = kPow10[scale_ - dp];
  u128 q = m / p;
  const u128 r = m % p;
  if (r * 2 > p || (r * 2 == p && (q & 1) != 0)) ++q;
  return from_parts(with_sign(q, coef_ < 0), dp);
}

Decimal Decimal::trunc_dp(std::uint32_t dp) const {
  if (scale_ <= dp) return *this;
  return from_parts(with_sign(quotient(magnitude(coef_), kPow10[scale_ - dp]), coef_ < 0), dp);
}

Decimal Decimal::normalized() const {
  u128 m = magnitude(coef_);
  std::uint32_t s = scale_;
  if (m == 0) return Decimal();
  while (s > 0 && remainder(m, 10) == 0) {
    m = quotient(m, 10);
    --s;
  }
  return from_parts(with_sign(m, coef_ < 0), s);
}

Decimal Decimal::rescaled(std::uint32_t scale) const {
  if (scale <= scale_) return round_dp(scale);
  if (scale > kMaxScale) overflow();
  const u128 m = magnitude(coef_);
  u128 wide = 0;
  if (__builtin_mul_overflow(m, kPow10[scale - scale_], &wide) || wide > kMaxCoef) overflow();
  return from_parts(with_sign(wide, coef_ < 0), scale);
}

}  // namespace kestrune::core
