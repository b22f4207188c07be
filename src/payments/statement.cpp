/*
 * Sends a statement text to one of two readers by its first non-blank character, and makes the
 * references of lines that have none. The four parts of a line are joined by append_input, hashed
 * by siphash13 and written as hex by reference_of. StatementKeys also counts repeats, so its calls
 * must follow the order of the text.
 */
#include "payments/statement.hpp"

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "payments/camt.hpp"
#include "payments/mt940.hpp"
#include "payments/siphash.hpp"

namespace kestrune::payments {

namespace {

constexpr char kSeparator = '\xff';  // never inside UTF-8, so the parts cannot run together

// The last part gets its separator too; StatementKeys::next counts on that when it takes one byte
// off the end.
void append_input(std::string& in, std::string_view account, std::string_view booked_on, std::string_view amount,
                  std::string_view description) {
  for (std::string_view part : {account, booked_on, amount, description}) {
    in += part;
    in += kSeparator;
  }
}

std::string reference_of(std::uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "syn-0000000000000000";
  // Digits fill from the right: 0x1f gives "syn-000000000000001f". A 64-bit hash has at most 16
  // digits, so "syn-" is never overwritten, and hash 0 leaves all zeros.
  for (std::size_t i = out.size(); hash != 0; hash >>= 4) out[--i] = kHex[hash & 0xf];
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
  std::string in;
  append_input(in, account, booked_on, amount, description);
  return reference_of(siphash13(in));
}

StatementEntry plain_statement_entry(std::string_view account, std::chrono::year_month_day booked_on,
                                     const core::Decimal& amount) {
  // A fresh counter sees one line only, so the reference never carries "#n".
  return StatementKeys(std::string(account)).plain(booked_on, amount);
}

std::optional<core::Decimal> parse_amount_text(std::string_view text) { return core::Decimal::parse(text); }

bool is_not_provided(std::string_view reference) { return core::ascii_iequals(reference, "notprovided"); }

std::string StatementKeys::next(std::chrono::year_month_day booked_on, const core::Decimal& amount,
                                std::string_view description) {
  input_.clear();
  append_input(input_, account_, core::format_date(booked_on), amount.to_string(), description);
  const std::uint64_t plain = siphash13(input_);
  // A new map entry starts at 0, so the first line counts 1. For a second "Fee" line the input
  // ends in "Fee#2" and the separator instead of "Fee" and the separator.
  const unsigned n = ++seen_[plain];
  if (n == 1) return reference_of(plain);
  // The description's closing separator gives way to "#n" and comes back after it.
  input_.pop_back();
  input_ += '#';
  input_ += std::to_string(n);
  input_ += kSeparator;
  return reference_of(siphash13(input_));
}

StatementEntry StatementKeys::plain(std::chrono::year_month_day booked_on, const core::Decimal& amount) {
  StatementEntry e;
  e.booked_on = booked_on;
  e.amount = amount;
  e.bank_ref = next(booked_on, amount, "");
  return e;
}

}  // namespace kestrune::payments
