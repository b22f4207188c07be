// Dunning levels and a company's own reminder texts. Unlike the document record, a level
// holds its two amounts parsed: they are checked when a body is read, and a stored text that
// does not read becomes 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/decimal.hpp"
#include "domain/enums.hpp"

namespace kestrune::domain {

struct DunningLevel {
  std::string company_id;
  std::string id;  // four-digit counter value; empty asks for the next one
  std::int64_t ordinal = 0;
  std::string name;  // printed in the letter, e.g. "Aanmaning"
  std::int64_t days_after_due = 0;
  CostMode cost_mode = CostMode::none;
  core::Decimal fixed_amount;  // the costs in mode `fixed`
  bool include_interest = false;
  core::Decimal interest_rate;  // percent per year
  bool active = true;           // an inactive level is never chosen

  bool operator==(const DunningLevel&) const = default;
};

// Subject and body for one level and customer segment ("*" for every segment). A blank
// subject or body leaves that part to the built-in text.
struct DunningText {
  std::string company_id;
  std::int64_t level_ordinal = 0;
  std::string segment;
  std::string subject;
  std::string body;

  bool operator==(const DunningText&) const = default;
};

}  // namespace kestrune::domain
