// JSON records of the dunning procedure: levels and a company's own texts (read when saved,
// written in the listings) and the body that sends one reminder. A level's two amounts are
// decimals parsed while reading: "15" and "1.5e1" read as 15, a decimal comma refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/json_or_null.hpp"
#include "core/record.hpp"
#include "core/time.hpp"
#include "domain/dunning.hpp"
#include "domain/dunning_decision.hpp"

namespace kestrune::domain {

// Body of a reminder send. Every member may be left out: company "default", the channel
// "email", the level that is due.
struct SendBody {
  std::optional<std::string> company_id;  // taken from the body (resolve_company)
  std::optional<std::string> channel;     // free text; "post" records without sending
  std::optional<std::int64_t> level;      // the ordinal to send

  bool operator==(const SendBody&) const = default;
};

inline auto record_table(std::type_identity<DunningLevel>) {
  using L = DunningLevel;
  return core::record<L>("DunningLevel", core::defaulted("company_id", &L::company_id), core::defaulted("id", &L::id),
                         core::required("ordinal", &L::ordinal), core::required("name", &L::name),
                         core::required("days_after_due", &L::days_after_due),
                         core::defaulted("cost_mode", &L::cost_mode, CostMode::none),
                         core::defaulted("fixed_amount", &L::fixed_amount, core::Decimal()),
                         core::defaulted("include_interest", &L::include_interest, false),
                         core::defaulted("interest_rate", &L::interest_rate, core::Decimal()),
                         core::defaulted("active", &L::active, true));
}

inline auto record_table(std::type_identity<DunningText>) {
  using T = DunningText;
  return core::record<T>("DunningText", core::defaulted("company_id", &T::company_id),
                         core::required("level_ordinal", &T::level_ordinal), core::required("segment", &T::segment),
                         core::required("subject", &T::subject), core::required("body", &T::body));
}

inline auto record_table(std::type_identity<SendBody>) {
  using B = SendBody;
  return core::record<B>("SendBody", core::nullable("company_id", &B::company_id),
                         core::optional_field("channel", &B::channel), core::optional_field("level", &B::level));
}

// `fixed_amount` and `interest_rate` as decimal strings with their own scale ("15.00", "0").
inline nlohmann::json serialize_dunning_level(const DunningLevel& level) { return core::to_json(level); }
inline nlohmann::json serialize_dunning_text(const DunningText& text) { return core::to_json(text); }

// {"name", "ordinal"} of a level, as the preview and the overdue list show it.
inline nlohmann::json serialize_level_ref(const DunningLevel& level) {
  return {{"name", level.name}, {"ordinal", level.ordinal}};
}

// The reminder preview: amounts as plain decimal text, `customer_email` null without a
// relation or its address.
inline nlohmann::json serialize_dunning_preview(const DunningContext& ctx) {
  return {{"body", ctx.body},
          {"customer_email", core::json_or_null(ctx.relation ? ctx.relation->email : std::nullopt)},
          {"days_overdue", ctx.days_overdue},
          {"fee", ctx.fee.to_string()},
          {"interest", ctx.interest.to_string()},
          {"lang", std::string(word(ctx.lang))},
          {"level", serialize_level_ref(ctx.level)},
          {"outstanding", ctx.outstanding.to_string()},
          {"segment", ctx.segment},
          {"subject", ctx.subject},
          {"total", ctx.total.to_string()}};
}

inline nlohmann::json serialize_overdue_invoice(const OverdueInvoice& row) {
  return {{"days_overdue", row.days_overdue},
          {"due_date", core::format_date(row.due_date)},
          {"id", row.id},
          {"last_level_sent", core::json_or_null(row.last_level_sent)},
          {"next_level", row.next_level ? serialize_level_ref(*row.next_level) : nlohmann::json()},
          {"number", row.number},
          {"outstanding", row.outstanding.to_string()},
          {"relation_id", row.relation_id}};
}

}  // namespace kestrune::domain
