/*
 * Inserts payments and reads them back, as a list or as totals, each query bound to one company.
 * Amounts are added up here in core::Decimal rather than by SQL. sum_payments reads one document's
 * rows, while sum_payments_by_document walks all the company's rows sorted by document and builds
 * a PaymentSums, which paid_of then searches without going back to the database. A total out of
 * range fails at once in the former, and in the latter only when that document is asked for.
 */
#include "storage/payment_store.hpp"

#include <algorithm>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>

#include "core/ids.hpp"
#include "storage/binding.hpp"
#include "storage/row.hpp"
#include "storage/sql_errors.hpp"

namespace kestrune::storage {

namespace {

Payment payment_from_row(const SQLite::Statement& row) {
  return {row::text(row, "id"), row::text(row, "amount"), row::text(row, "paid_on"), row::text(row, "method"),
          row::optional_text(row, "reference")};
}

}  // namespace

constexpr const char* kInsertPayment =
    "INSERT INTO payments (company_id, id, invoice_id, amount, paid_on, method, reference) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

std::string insert_payment(Tx& tx, const std::string& company_id, const std::string& invoice_id,
                           const std::string& amount, const std::string& paid_on, const std::string& method,
                           const std::optional<std::string>& reference) {
  return with_storage_errors([&] {
    std::string id = core::new_id();
    SQLite::Statement st(tx.db(), kInsertPayment);
    st.bind(1, company_id);
    st.bind(2, id);
    st.bind(3, invoice_id);
    st.bind(4, amount);
    st.bind(5, paid_on);
    st.bind(6, method);
    bind_optional(st, 7, reference);
    st.exec();
    return id;
  });
}

constexpr const char* kPaymentAmounts = "SELECT amount FROM payments WHERE company_id = ?1 AND invoice_id = ?2";

core::Decimal sum_payments(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&] {
    // Local to the lambda, so the handle ends before the caller's transaction does (rule 9 of
    // pool.hpp).
    auto st = tx.statement(kPaymentAmounts);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    core::Decimal sum;
    while (st.executeStep()) {
      try {
        sum += row::decimal(st, "amount");
      } catch (const std::overflow_error&) {
        throw core::ApiError::storage("sum of payments beyond the decimal range");
      }
    }
    return sum;
  });
}

// The index on (company_id, invoice_id) gives this order without a sort, and within one
// document the order sum_payments reads in.
constexpr const char* kCompanyPaymentAmounts =
    "SELECT invoice_id, amount FROM payments WHERE company_id = ?1 ORDER BY invoice_id";

PaymentSums sum_payments_by_document(Tx& tx, const std::string& company_id) {
  return with_storage_errors([&] {
    auto st = tx.statement(kCompanyPaymentAmounts);
    st.bind(1, company_id);
    PaymentSums out;
    // Tells whether the document being read has already left the decimal range; reset when the
    // next one starts.
    bool overflowed = false;
    while (st.executeStep()) {
      const SQLite::Column id = st.getColumn(0);
      // Points at SQLite's own bytes, good only until the next step, which is why a new id is
      // copied into ids_.
      const std::string_view invoice_id(static_cast<const char*>(id.getBlob()), std::size_t(id.getBytes()));
      // Sorted rows put a document's payments side by side, so comparing with the last id is
      // enough. Rows (inv1, 10.00), (inv1, 5.00), (inv2, 3.00) give ids_ "inv1inv2", ends_ {4, 8}
      // and sums_ {15.00, 3.00}.
      if (out.sums_.empty() || out.id_at(out.sums_.size() - 1) != invoice_id) {
        out.ids_.append(invoice_id);
        out.ends_.push_back(out.ids_.size());
        out.sums_.emplace_back();
        overflowed = false;
      }
      // The remaining rows of such a document are passed over; a second overflow would record its
      // index twice.
      if (overflowed) continue;
      try {
        out.sums_.back() += row::decimal(st, "amount");
      } catch (const std::overflow_error&) {
        // Noted rather than thrown, so that one document's total does not fail the others. Indexes
        // are added in rising order, which the binary search in paid_of needs.
        overflowed = true;
        out.overflowed_.push_back(out.sums_.size() - 1);
      }
    }
    return out;
  });
}

// Requires i < ends_.size(). With ends_ {4, 8}, index 1 is the 4 bytes from offset 4.
std::string_view PaymentSums::id_at(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(ids_).substr(begin, ends_[i] - begin);
}

// Finds the first id not below invoice_id. For "inv2" among inv1 and inv2, mid 1 sets high to 1,
// then mid 0 sets low to 1, the match. This holds only while string_view and the query's ORDER BY
// sort alike, both by unsigned bytes.
core::Decimal PaymentSums::paid_of(std::string_view invoice_id) const {
  std::size_t low = 0, high = sums_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (id_at(mid) < invoice_id) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // low equals the size when every id is smaller, so that test must come before id_at(low).
  if (low == sums_.size() || id_at(low) != invoice_id) return core::Decimal();
  if (std::ranges::binary_search(overflowed_, low)) {
    throw core::ApiError::storage("sum of payments beyond the decimal range");
  }
  return sums_[low];
}

constexpr const char* kListPayments =
    "SELECT id, amount, paid_on, method, reference FROM payments "
    "WHERE company_id = ?1 AND invoice_id = ?2 ORDER BY paid_on, created_at";

std::vector<Payment> list_payments(Tx& tx, const std::string& company_id, const std::string& invoice_id) {
  return with_storage_errors([&] {
    SQLite::Statement st(tx.db(), kListPayments);
    st.bind(1, company_id);
    st.bind(2, invoice_id);
    std::vector<Payment> out;
    while (st.executeStep()) out.push_back(payment_from_row(st));
    return out;
  });
}

}  // namespace kestrune::storage
