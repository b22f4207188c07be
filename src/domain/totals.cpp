/*
 * Turns the decimal texts of invoice lines into rounded amounts and adds them up per VAT
 * treatment. Each line is priced on its own, then folded into its treatment's group and the
 * document sums. A document discount works on the finished groups, not on the lines, and builds
 * new totals from them. The breakdown per rate regroups those totals, so it needs totals computed
 * from the same document. Validation runs this same calculation and keeps only its errors.
 */
#include "domain/totals.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "core/api_error.hpp"
#include "core/text.hpp"
#include "domain/decimal_field.hpp"
#include "domain/vat.hpp"

namespace kestrune::domain {

using core::ApiError;
using core::Decimal;

namespace {

constexpr std::string_view kInvalidQuantity = "error.invoice.invalid_quantity";
constexpr std::string_view kInvalidPrice = "error.invoice.invalid_price";
constexpr std::string_view kInvalidDiscount = "error.invoice.invalid_discount";

// Built on first use, so it does not depend on the initialization order of other static objects.
const Decimal& hundred() {
  static const Decimal value = Decimal::from_int(100);
  return value;
}

Decimal r2(const Decimal& value) { return value.round_dp(2); }

// Runs a computation whose products or sums may leave the decimal range; that is refused
// as an unusable price rather than ending the request as an internal fault.
template <class F>
auto within_range(F&& compute) {
  // Only overflow is translated; a validation error thrown inside passes through with its own key.
  try {
    return compute();
  } catch (const std::overflow_error&) {
    throw ApiError::validation(std::string(kInvalidPrice));
  }
}

// The rates of one document, looked up once rather than once per line: the country decides
// only the standard rate.
class DocumentRates {
 public:
  // The enum value is the array index, so a new treatment needs both an entry in this list and
  // room in the array.
  explicit DocumentRates(std::optional<std::string_view> country) {
    for (const VatTreatment t : {VatTreatment::standard, VatTreatment::reduced, VatTreatment::zero,
                                 VatTreatment::exempt, VatTreatment::reverse}) {
      rates_[std::size_t(t)] = vat_rate(t, t == VatTreatment::standard ? country : std::nullopt);
    }
  }

  // An empty rate means the treatment carries no VAT at all, which differs from a rate of zero.
  const std::optional<Decimal>& rate(VatTreatment treatment) const { return rates_[std::size_t(treatment)]; }

 private:
  std::array<std::optional<Decimal>, 5> rates_;
};

LineAmounts priced_line(const InvoiceLine& line, bool prices_include_vat, const DocumentRates& rates) {
  if (line.line_type == LineType::text) return {};

  const Decimal quantity = parse_decimal_field(line.quantity, kInvalidQuantity);
  const Decimal price = parse_decimal_field(line.unit_price, kInvalidPrice);
  std::optional<Decimal> discount;
  if (line.discount_pct) discount = parse_decimal_field(*line.discount_pct, kInvalidDiscount);

  return within_range([&]() -> LineAmounts {
    Decimal amount = quantity * price;
    // The discounted amount is not rounded here; a 10 % discount multiplies by (100 - 10) / 100 =
    // 0.9.
    if (discount) amount = amount * ((hundred() - *discount) / hundred());

    const std::optional<Decimal>& rate = rates.rate(line.vat);
    // Without a rate there is no VAT to take out, so the whole amount is net even when prices
    // include VAT.
    if (!rate) return {r2(amount), Decimal()};
    // A gross amount of 100 at 21 % gives 10000 / 121, rounded to a net of 82.64, and VAT of
    // 17.36. A zero rate takes the path below, where the VAT comes out as zero.
    if (prices_include_vat && rate->is_positive()) {
      // Multiply before dividing: the quotient is carried at the dividend's scale.
      const Decimal net = r2(amount * hundred() / (hundred() + *rate));
      // VAT is the remainder rather than its own rounded product, so net plus VAT is exactly the
      // rounded gross.
      return {net, r2(amount) - net};
    }
    const Decimal net = r2(amount);
    return {net, r2(net * *rate / hundred())};
  });
}

Totals sum_by_treatment(std::span<const InvoiceLine> lines, bool prices_include_vat, const DocumentRates& rates) {
  Totals totals;
  for (const InvoiceLine& line : lines) {
    const LineAmounts amounts = priced_line(line, prices_include_vat, rates);
    within_range([&] {
      totals.net += amounts.net;
      totals.vat += amounts.vat;
      // A linear search is enough for so few groups and keeps them in order of first occurrence.
      for (TreatmentTotal& group : totals.by_treatment) {
        if (group.treatment == line.vat) {
          group.net += amounts.net;
          group.vat += amounts.vat;
          // Leaves only the lambda; the loop goes on with the next line.
          return;
        }
      }
      totals.by_treatment.push_back({line.vat, amounts.net, amounts.vat});
    });
  }
  totals.gross = within_range([&] { return totals.net + totals.vat; });
  return totals;
}

// Takes the totals by value, so a caller can keep its undiscounted copy. A discount of "0" is
// still applied, with a factor of 1.
Totals discounted(Totals totals, std::optional<std::string_view> discount_pct) {
  const std::optional<Decimal> discount = parse_document_discount(discount_pct);
  if (!discount) return totals;
  const Decimal factor = (hundred() - *discount) / hundred();
  return apply_document_discount(totals.by_treatment, factor);
}

// The result points into the given string, so the document must outlive its use.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::optional<Decimal> parse_document_discount(std::optional<std::string_view> discount) {
  if (!discount || core::trim_white_space(*discount).empty()) return std::nullopt;
  const Decimal value = parse_decimal_field(*discount, kInvalidDiscount);
  if (value.is_negative() || value > hundred()) throw ApiError::validation(std::string(kInvalidDiscount));
  return value;
}

LineAmounts line_amounts(const InvoiceLine& line, bool prices_include_vat,
                         std::optional<std::string_view> oss_country) {
  return priced_line(line, prices_include_vat, DocumentRates(oss_country));
}

Totals totals_by_treatment(std::span<const InvoiceLine> lines, bool prices_include_vat,
                           std::optional<std::string_view> oss_country) {
  return sum_by_treatment(lines, prices_include_vat, DocumentRates(oss_country));
}

// With a factor of 0.5, a group of net 10.05 and VAT 2.11 becomes 5.02 and 1.06, since 5.025 and
// 1.055 both round to the even cent. The document sums come from these rounded values, so they
// match the groups exactly.
Totals apply_document_discount(std::span<const TreatmentTotal> groups, const Decimal& factor) {
  return within_range([&] {
    Totals totals;
    totals.by_treatment.reserve(groups.size());
    for (const TreatmentTotal& group : groups) {
      TreatmentTotal scaled{group.treatment, r2(group.net * factor), r2(group.vat * factor)};
      totals.net += scaled.net;
      totals.vat += scaled.vat;
      totals.by_treatment.push_back(std::move(scaled));
    }
    totals.gross = totals.net + totals.vat;
    return totals;
  });
}

Totals compute_totals(std::span<const InvoiceLine> lines, bool prices_include_vat,
                      std::optional<std::string_view> discount_pct, std::optional<std::string_view> oss_country) {
  return discounted(totals_by_treatment(lines, prices_include_vat, oss_country), discount_pct);
}

Totals document_totals(const Invoice& document) {
  return compute_totals(document.lines, document.prices_include_vat, view(document.discount_pct),
                        view(document.oss_country));
}

// The difference of two totals, not a percentage of the net, because each group rounds separately.
// Two groups of net 0.05 at 50 % become 0.02 each, so the discount is 0.10 - 0.04 = 0.06 and not
// 0.05.
Decimal document_discount_amount(const Invoice& document) {
  const Totals raw = totals_by_treatment(document.lines, document.prices_include_vat, view(document.oss_country));
  const Totals net_of_discount = discounted(raw, view(document.discount_pct));
  return within_range([&] { return raw.net - net_of_discount.net; });
}

// The first pass decides which rates appear, looking at item lines only; the second adds the VAT
// of the groups to them. Entries are matched by rate, so treatments that share a rate share an
// entry.
std::vector<RateTotal> vat_by_rate(const Invoice& document, const Totals& totals) {
  const DocumentRates rates(view(document.oss_country));
  std::vector<RateTotal> out;
  const auto at_rate = [&](const Decimal& rate) {
    return std::find_if(out.begin(), out.end(), [&](const RateTotal& entry) { return entry.rate == rate; });
  };
  for (const InvoiceLine& line : document.lines) {
    const auto& rate = rates.rate(line.vat);
    if (line.line_type == LineType::item && rate && at_rate(*rate) == out.end()) out.push_back({*rate, {}});
  }
  // A group only text lines gave carries no VAT and stays out.
  for (const TreatmentTotal& group : totals.by_treatment) {
    const auto& rate = rates.rate(group.treatment);
    // Exempt from the breakdown are groups whose treatment has no rate.
    if (!rate) continue;
    if (const auto entry = at_rate(*rate); entry != out.end()) entry->vat += group.vat;
  }
  // Rates are unique by now, so the order is fully determined.
  std::sort(out.begin(), out.end(), [](const RateTotal& a, const RateTotal& b) { return a.rate < b.rate; });
  return out;
}

void validate_document(const Invoice& document) {
  if (core::trim_white_space(document.relation_id).empty()) throw ApiError::validation("error.invoice.no_relation");
  if (document.lines.empty()) throw ApiError::validation("error.invoice.no_lines");
  // Parsed ahead of the totals so that a bad discount is reported before a bad line; the
  // calculation alone would report the line first.
  parse_document_discount(view(document.discount_pct));
  // Called for its refusals, including overflow in the sums; the result is dropped.
  document_totals(document);
}

}  // namespace kestrune::domain
