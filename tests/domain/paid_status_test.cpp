/*
 * Runs paid_status over a table of gross amount, paid amount and current status, and compares the
 * results as words so that a failure prints readable names.
 */
#include "domain/paid_status.hpp"

#include <gtest/gtest.h>

namespace kestrune::domain {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
core::Decimal d(const char* text) { return *core::Decimal::parse(text); }

TEST(PaidStatus, Table) {
  using enum InvoiceStatus;
  // A paid amount of zero or below keeps the current status. Above zero, the result is paid when a
  // positive gross is covered (120 against 100.00) and otherwise partially_paid, also for a gross
  // of 0.00 or -50.00, whatever the current status was.
  const struct {
    const char* gross;
    const char* paid;
    InvoiceStatus current;
    InvoiceStatus expected;
  } cases[] = {
      {"100.00", "100", sent, paid},
      {"100.00", "120", overdue, paid},
      {"100.00", "60", sent, partially_paid},
      {"100.00", "0.01", cancelled, partially_paid},
      {"100.00", "99.99", paid, partially_paid},

      {"0.00", "5", sent, partially_paid},
      {"-50.00", "5", accepted, partially_paid},

      {"100.00", "0", overdue, overdue},
      {"-50.00", "0", sent, sent},
      {"100.00", "-3", expired, expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gross) + " / " + c.paid);
    EXPECT_EQ(word(paid_status(d(c.gross), d(c.paid), c.current)), word(c.expected));
  }
}

}  // namespace
}  // namespace kestrune::domain
