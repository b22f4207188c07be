/*
 * Checks the counters behind document numbers, from the raw draw up to the formatted text. A
 * counter is a row in sequences per company and name; next_sequence raises it inside the caller's
 * transaction and returns the new value, so a draw lasts only if that transaction commits.
 * next_document_number builds on this: the kind and year choose the counter, and the drawn value
 * is padded into the number.
 */
#include "storage/sequences.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "storage/fixture.hpp"

namespace kestrune::storage {
namespace {

using domain::DocKind;
using testing::MigratedDb;

TEST(NextSequence, StartsAtOneAndCountsPerCompanyAndName) {
  MigratedDb db;
  EXPECT_EQ(next_sequence(db.tx(), "acme", "relation"), 1);
  EXPECT_EQ(next_sequence(db.tx(), "acme", "relation"), 2);
  EXPECT_EQ(next_sequence(db.tx(), "other", "relation"), 1);
  EXPECT_EQ(next_sequence(db.tx(), "acme", "charge"), 1);
  EXPECT_EQ(db.rows("SELECT company_id, name, current FROM sequences ORDER BY company_id, name"),
            "acme|charge|1\nacme|relation|2\nother|relation|1");
}

TEST(NextSequence, ConcurrentCallersGetDistinctConsecutiveValues) {
  MigratedDb db(MigratedDb::Where::File);
  constexpr int kThreads = 10;
  constexpr int kEach = 5;
  // Sized before the threads start, so no write can move the storage. Thread t fills slots t * 5
  // to t * 5 + 4, for example 10 to 14 for t = 2; no slot is shared and no lock is needed.
  std::vector<std::int64_t> values(kThreads * kEach);
  std::vector<std::thread> threads;
  const Pool& pool = db.pool();
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto tx = pool.write();
        values[t * kEach + i] = next_sequence(tx, "acme", "invoice-2025");
        // Without the commit the draw would be rolled back and another caller would get the same
        // number.
        tx.commit();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Threads finish in no fixed order. Once sorted, slot i must hold i + 1, so 1 to 50 each occur
  // once: a duplicate or a gap would shift a value.
  std::sort(values.begin(), values.end());
  for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(values[i], i + 1);
}

TEST(NextSequence, DrawInsideATransactionCountsOnlyWhenCommitted) {
  MigratedDb db;
  {
    auto tx = db.pool().write();
    EXPECT_EQ(next_sequence(tx, "acme", "invoice-2025"), 1);
  }  // rolled back
  {
    auto tx = db.pool().write();
    // The first draw also gave 1 but was never committed, so the number is handed out again
    // instead of leaving a gap.
    EXPECT_EQ(next_sequence(tx, "acme", "invoice-2025"), 1);
    tx.commit();
  }
  EXPECT_EQ(next_sequence(db.tx(), "acme", "invoice-2025"), 2);
}

TEST(NextSequence, FailureLeavesCounterAndReportsStorage) {
  MigratedDb db;
  // Creates the counter row, so that the next draw has to update it and runs into the trigger,
  // which fires on updates and not on inserts.
  next_sequence(db.tx(), "acme", "x");
  ASSERT_EQ(db.exec("CREATE TRIGGER no_more BEFORE UPDATE ON sequences BEGIN SELECT RAISE(ABORT, 'nope'); END"), "");
  try {
    next_sequence(db.tx(), "acme", "x");
    FAIL() << "expected a storage error";
  } catch (const core::ApiError& e) {
    EXPECT_EQ(e.kind(), core::ApiError::Kind::Storage);
  }
  ASSERT_EQ(db.exec("DROP TRIGGER no_more"), "");
  // The failed draw left the counter at 1, so the next value is 2 and not 3.
  EXPECT_EQ(next_sequence(db.tx(), "acme", "x"), 2);
}

// One document number with both expected texts: counter is the name of the sequences row, number
// is what is printed for value.
struct NumberCase {
  const char* name;
  DocKind kind;
  int year;
  std::int64_t value;
  const char* counter;
  const char* number;
};

TEST(DocumentNumber, PrefixYearAndPaddedCounter) {
  // Invoices carry no prefix. Credit notes count under "credit" and print "CN". Four digits is a
  // minimum, so 10000 keeps all five digits instead of being cut or wrapped.
  const NumberCase cases[] = {
      {"invoice", DocKind::invoice, 2025, 1, "invoice-2025", "2025-0001"},
      {"quote", DocKind::quote, 2025, 1, "quote-2025", "OFF-2025-0001"},
      {"order", DocKind::order, 2025, 12, "order-2025", "ORD-2025-0012"},
      {"credit_note_word_is_credit", DocKind::credit_note, 2025, 42, "credit-2025", "CN-2025-0042"},
      {"four_digits_full", DocKind::invoice, 2025, 9999, "invoice-2025", "2025-9999"},
      {"padding_is_a_minimum", DocKind::invoice, 2025, 10000, "invoice-2025", "2025-10000"},
      {"unreadable_issue_date_year", DocKind::invoice, 1970, 1, "invoice-1970", "1970-0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(document_counter_name(c.kind, c.year), c.counter);
    EXPECT_EQ(format_document_number(c.kind, c.year, c.value), c.number);
  }
}

TEST(DocumentNumber, DrawsFromTheKindsCounterOfTheYear) {
  MigratedDb db;
  // Starts the counter at 41, so the next credit note must be 42. The 2026 invoice has no counter
  // row yet and begins at 1.
  ASSERT_EQ(db.exec("INSERT INTO sequences VALUES ('acme','credit-2025',41)"), "");
  EXPECT_EQ(next_document_number(db.tx(), "acme", DocKind::credit_note, 2025), "CN-2025-0042");
  EXPECT_EQ(next_document_number(db.tx(), "acme", DocKind::invoice, 2026), "2026-0001");
  EXPECT_EQ(db.rows("SELECT name, current FROM sequences ORDER BY name"), "credit-2025|42\ninvoice-2026|1");
}

TEST(PadCounter, PadsToAMinimumWidth) {
  EXPECT_EQ(pad_counter(7, 4), "0007");
  EXPECT_EQ(pad_counter(123456, 6), "123456");
  EXPECT_EQ(pad_counter(1234567, 6), "1234567");
}

}  // namespace
}  // namespace kestrune::storage
