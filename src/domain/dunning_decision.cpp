/*
 * Decides which reminder level applies and supplies the texts that fill the letter.
 * choose_dunning_level is the entry for the decision: it takes a requested level directly, or
 * combines next_dunning_level with the spacing check. The placeholder builder runs afterwards, on
 * charges and a total already worked out. No function reads the clock; today and the days overdue
 * come in as arguments.
 */
#include "domain/dunning_decision.hpp"

#include "core/api_error.hpp"
#include "core/time.hpp"
#include "domain/display.hpp"

namespace kestrune::domain {

using core::Decimal;

namespace {

// The first level listed with the ordinal.
const DunningLevel* level_with_ordinal(std::span<const DunningLevel> levels, std::int64_t ordinal) {
  // The result points into the caller's span, so it is good only as long as those levels live and
  // stay in place.
  for (const auto& level : levels) {
    if (level.ordinal == ordinal) return &level;
  }
  return nullptr;
}

}  // namespace

std::optional<std::chrono::year_month_day> sent_on_date(std::string_view sent_at) {
  // Exactly "YYYY-MM-DD" first: the date reader alone would also take "2026-1-5".
  if (sent_at.size() < 10 || sent_at[4] != '-' || sent_at[7] != '-') return std::nullopt;
  // Anything after the tenth character is ignored, so a time of day may follow the date.
  return core::parse_date(sent_at.substr(0, 10));
}

std::int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to) {
  // Counts on the day line, so month lengths and leap days come out right: 27 February to 2 March
  // 2025 is 3 days.
  return (std::chrono::sys_days(to) - std::chrono::sys_days(from)).count();
}

std::optional<DunningLevel> next_dunning_level(std::span<const DunningLevel> levels,
                                               std::optional<std::int64_t> last_logged, std::int64_t days_overdue) {
  // With nothing logged, a level with ordinal 0 or lower is never chosen.
  const std::int64_t above = last_logged.value_or(0);
  const DunningLevel* chosen = nullptr;
  for (const auto& level : levels) {
    // The list need not be sorted. Being very late skips no active level: with the default levels,
    // a first reminder at 40 days overdue is still level 1.
    if (!level.active || level.ordinal <= above || level.days_after_due > days_overdue) continue;
    // Strictly lower: among equal ordinals the first listed stays.
    if (!chosen || level.ordinal < chosen->ordinal) chosen = &level;
  }
  if (!chosen) return std::nullopt;
  return *chosen;
}

bool spacing_reached(std::span<const DunningLevel> levels, const DunningLevel& next, const LastReminder& last,
                     std::chrono::year_month_day today) {
  const DunningLevel* logged = level_with_ordinal(levels, last.ordinal);
  // The logged level is looked up whether active or not, so switching it off later does not remove
  // the gap.
  if (!logged || !last.sent_on) return true;
  // If the next level has the same or fewer days_after_due, the difference is 0 or negative and it
  // may follow on the same day.
  return days_between(*last.sent_on, today) >= next.days_after_due - logged->days_after_due;
}

DunningLevel choose_dunning_level(std::span<const DunningLevel> levels, std::optional<std::int64_t> requested,
                                  const std::optional<LastReminder>& last, std::int64_t days_overdue,
                                  std::chrono::year_month_day today) {
  if (requested) {
    // An explicit request returns before the log, the days overdue or today are looked at.
    const DunningLevel* level = level_with_ordinal(levels, *requested);
    if (!level) throw core::ApiError::not_found("DunningLevel", std::to_string(*requested));
    return *level;
  }
  auto next = next_dunning_level(levels, last ? std::optional(last->ordinal) : std::nullopt, days_overdue);
  // Without the spacing, a late invoice would get every level it has passed on successive
  // days, or one run after another.
  if (!next || (last && !spacing_reached(levels, *next, *last, today))) {
    // One key covers both cases: no level qualifies, or the next one must still wait.
    throw core::ApiError::validation("error.dunning.nothing_due");
  }
  return std::move(*next);
}

std::string money_text(std::string_view currency, const Decimal& amount) {
  // The match is exact; any other text, "eur" included, is printed as given.
  std::string text = currency == "EUR" ? std::string("€") : std::string(currency);
  text += ' ';
  text += format_amount(amount);
  return text;
}

std::string costs_sentence(DocLang lang, std::string_view currency, const Decimal& extra) {
  // Leaves the sentence out altogether, so a letter does not announce costs of 0,00.
  if (!extra.is_positive()) return "";
  const std::string x = money_text(currency, extra);
  switch (lang) {
    case DocLang::en: return " In addition we charge " + x + " in costs.";
    case DocLang::de: return " Zusätzlich berechnen wir " + x + " an Kosten.";
    case DocLang::fr: return " Nous facturons en outre " + x + " de frais.";
    // Dutch leaves the switch for the final return, which also serves a value outside the
    // enumerators.
    case DocLang::nl: break;
  }
  return " Daarnaast brengen wij " + x + " aan kosten in rekening.";
}

PlaceholderValues build_dunning_placeholders(const Invoice& invoice, const std::optional<Relation>& relation,
                                             std::int64_t days_overdue, const Decimal& outstanding,
                                             const DunningCharges& charges, const Decimal& total,
                                             const DunningLevel& level, DocLang lang) {
  const std::string& currency = invoice.currency;
  // Absent optional fields become empty text, so each key is present. The total is printed as
  // passed in, not recomputed; the costs sentence covers costs and interest together.
  return {
      {"klant", relation ? relation->name : invoice.relation_id},
      {"factuurnummer", invoice.number.value_or("")},
      {"factuurdatum", core::format_date(invoice.issue_date)},
      {"vervaldatum", invoice.due_date ? core::format_date(*invoice.due_date) : std::string()},
      {"dagen_te_laat", std::to_string(days_overdue)},
      {"openstaand", money_text(currency, outstanding)},
      {"kosten", money_text(currency, charges.costs)},
      {"rente", money_text(currency, charges.interest)},
      {"totaal", money_text(currency, total)},
      {"niveau", level.name},
      {"kosten_zin", costs_sentence(lang, currency, dunning_extra_total(charges))},
  };
}

}  // namespace kestrune::domain
