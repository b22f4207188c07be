#include "payments/statement.hpp"

#include <cstdio>

#include "core/text.hpp"
#include "core/time.hpp"
#include "payments/camt.hpp"
#include "payments/mt940.hpp"
#include "payments/siphash.hpp"

namespace kestrune::payments {

namespace {

constexpr char kSeparator = '\xff';  // never inside UTF-8, so the parts cannot run together

std::string hash_input(std::string_view account, std::string_view booked_on, std::string_view amount,
                       std::string_view description) {
  std::string in;
  in.reserve(account.size() + booked_on.size() + amount.size() + description.size() + 4);
  for (std::string_view part : {account, booked_on, amount, description}) {
    in += part;
    in += kSeparator;
  }
  return in;
}

std::string reference_of(std::string_view input) {
  char out[4 + 16 + 1];
  std::snprintf(out, sizeof out, "syn-%016llx", static_cast<unsigned long long>(siphash13(input)));
  return out;
}

}  // namespace

StatementRead parse_statement(std::string_view text) {
  const std::string_view rest = core::trim_white_space_start(text);
  if (!rest.empty() && rest.front() == '<') return parse_camt(text);
  return parse_mt940(text);
}

std::string statement_entry_key(std::string_view account, std::string_view booked_on, std::string_view amount,
                                std::string_view description) {
  return reference_of(hash_input(account, booked_on, amount, description));
}

StatementEntry plain_statement_entry(std::string_view account, std::chrono::year_month_day booked_on,
                                     const core::Decimal& amount) {
  return StatementKeys(std::string(account)).plain(booked_on, amount);
}

std::optional<core::Decimal> parse_amount_text(std::string_view text) { return core::Decimal::parse(text); }

std::string StatementKeys::next(std::chrono::year_month_day booked_on, const core::Decimal& amount,
                                std::string_view description) {
  const std::string date = core::format_date(booked_on);
  const std::string value = amount.to_string();
  std::string input = hash_input(account_, date, value, description);
  const unsigned n = ++seen_[input];
  if (n == 1) return reference_of(input);
  return reference_of(hash_input(account_, date, value, std::string(description) + "#" + std::to_string(n)));
}

StatementEntry StatementKeys::plain(std::chrono::year_month_day booked_on, const core::Decimal& amount) {
  StatementEntry e;
  e.booked_on = booked_on;
  e.amount = amount;
  e.bank_ref = next(booked_on, amount, "");
  return e;
}

}  // namespace kestrune::payments
