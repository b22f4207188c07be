// The reminder decision for one overdue invoice: which level applies, what it adds and what
// the reminder says. The rules here are pure; service/dunning.hpp gathers their inputs.
//
// Automatic choice: above the highest level already logged for the invoice, the active level
// with the lowest ordinal whose days_after_due have passed (the first listed among equal
// ordinals). It moves one level per logged reminder, and a level only follows the one logged
// before it after the difference of their days_after_due: level 2 at 21 days follows level 1
// at 7 days no sooner than 14 days after level 1 went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "domain/dunning.hpp"
#include "domain/dunning_charges.hpp"
#include "domain/enums.hpp"
#include "domain/invoice.hpp"
#include "domain/relation.hpp"
#include "domain/reminder_text.hpp"

namespace kestrune::domain {

// The decision for one invoice: the input of the preview, the letter and the sending.
struct DunningContext {
  Invoice invoice;                   // as loaded, with its lines
  std::optional<Relation> relation;  // absent when the invoice's relation no longer exists
  DunningLevel level;                // the chosen level, whole
  std::string segment;               // the relation's segment as stored; "zakelijk" without one
  DocLang lang = DocLang::nl;        // the relation's language; nl without one
  std::int64_t days_overdue = 0;     // today - due date; negative before the due date
  core::Decimal outstanding;         // gross total - payments, unrounded
  core::Decimal fee;                 // collection costs, at cents
  core::Decimal interest;            // at cents
  core::Decimal total;               // outstanding + fee + interest
  std::string subject;               // placeholders filled
  std::string body;                  // placeholders filled
};

// The last reminder logged for an invoice: its (highest) level ordinal and the local calendar
// date it went out; `sent_on` is empty when the stored time does not read as a date.
struct LastReminder {
  std::int64_t ordinal = 0;
  std::optional<std::chrono::year_month_day> sent_on;
};

// The local date of a stored reminder time: its leading "%Y-%m-%d" (the time is written in
// local time, so that is the day it went out). Empty when it does not begin with a date.
std::optional<std::chrono::year_month_day> sent_on_date(std::string_view sent_at);

// Whole days from `from` to `to`; negative when `to` is earlier.
std::int64_t days_between(std::chrono::year_month_day from, std::chrono::year_month_day to);

// The automatic choice above the highest logged ordinal (none: 0), without the spacing: the
// level the next reminder would use, whenever it may go out. Empty when none qualifies.
std::optional<DunningLevel> next_dunning_level(std::span<const DunningLevel> levels,
                                               std::optional<std::int64_t> last_logged, std::int64_t days_overdue);

// Whether `next` may follow the last reminder on `today`: at least next.days_after_due minus
// the logged level's days_after_due days after it went out. A logged ordinal that no level
// has any more, or a time that does not read, sets no gap.
bool spacing_reached(std::span<const DunningLevel> levels, const DunningLevel& next, const LastReminder& last,
                     std::chrono::year_month_day today);

// The level of a reminder. A requested ordinal takes the first level listed with it, active
// or not, whatever the days and the log (none: NotFound "DunningLevel" with the ordinal).
// Without one, the automatic choice with its spacing; Validation "error.dunning.nothing_due"
// when no level is due yet.
DunningLevel choose_dunning_level(std::span<const DunningLevel> levels, std::optional<std::int64_t> requested,
                                  const std::optional<LastReminder>& last, std::int64_t days_overdue,
                                  std::chrono::year_month_day today);

// An amount for a letter: "€ 1.234,56" for currency "EUR", otherwise the currency code, one
// space and the amount ("USD 1.234,56"). Display form of display.hpp's format_amount.
std::string money_text(std::string_view currency, const core::Decimal& amount);

// " Daarnaast brengen wij € 15,00 aan kosten in rekening." and its English, German and French
// forms, for costs plus interest `extra` in `currency`; empty when `extra` is 0 or less. It
// starts with a space: the built-in bodies place it right after a sentence.
std::string costs_sentence(DocLang lang, std::string_view currency, const core::Decimal& extra);

// The eleven placeholder values of a reminder (see reminder_text.hpp). Without a relation,
// {klant} is the invoice's relation id. Money in the invoice's currency (money_text).
PlaceholderValues build_dunning_placeholders(const Invoice& invoice, const std::optional<Relation>& relation,
                                             std::int64_t days_overdue, const core::Decimal& outstanding,
                                             const DunningCharges& charges, const core::Decimal& total,
                                             const DunningLevel& level, DocLang lang);

// One row of the overdue list.
struct OverdueInvoice {
  std::string id;
  std::string number;
  std::string relation_id;
  std::chrono::year_month_day due_date;
  std::int64_t days_overdue = 0;  // at least 1
  core::Decimal outstanding;      // above 0
  std::optional<std::int64_t> last_level_sent;
  std::optional<DunningLevel> next_level;  // next_dunning_level: which comes next, not when
};

}  // namespace kestrune::domain
