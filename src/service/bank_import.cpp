#include "service/bank_import.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/api_error.hpp"
#include "core/ascii.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "domain/totals.hpp"
#include "payments/statement.hpp"
#include "service/document_events.hpp"
#include "service/documents.hpp"
#include "storage/invoice_store.hpp"
#include "storage/payment_store.hpp"
#include "storage/relation_store.hpp"

namespace kestrune::service {

namespace {

constexpr const char* kUnmatched = "unmatched";
constexpr const char* kBooked = "booked";
constexpr const char* kIgnored = "ignored";

core::ApiError already_booked() { return core::ApiError::validation("error.bankimport.already_booked"); }

storage::BankEntry require_entry(storage::Tx& tx, const std::string& company_id, const std::string& entry_id) {
  auto entry = storage::get_bank_entry(tx, company_id, entry_id);
  if (!entry) throw core::ApiError::not_found("BankEntry", entry_id);
  return std::move(*entry);
}

// Currency codes are compared without surrounding blanks and letter case: "eur" is EUR.
bool same_currency(std::string_view a, std::string_view b) {
  a = core::trim_white_space(a);
  b = core::trim_white_space(b);
  return core::ascii_iequals(a, b);
}

payments::StatementEntry matcher_entry(const storage::BankEntry& row, const core::Decimal& amount,
                                       const core::Clock& clock) {
  payments::StatementEntry entry;
  // The matcher does not weigh the date; a stored one that does not read must not cost the
  // entry its candidates.
  entry.booked_on = core::parse_date(row.booked_on).value_or(clock.today());
  entry.amount = amount;
  entry.currency = row.currency;
  entry.description = row.description;
  entry.structured_ref = row.structured_ref;
  entry.counterparty_name = row.counterparty_name;
  entry.counterparty_iban = row.counterparty_iban;
  return entry;
}

}  // namespace

StatementImport import_bank_statement(const storage::Pool& pool, const std::string& company_id,
                                      const domain::BankImportBody& body) {
  if (core::trim_white_space(body.content).empty()) throw core::ApiError::validation("error.bankimport.empty");
  const auto read = payments::parse_statement(body.content);
  if (!read.statement) throw core::ApiError::validation(read.error_key);
  const payments::ParsedStatement& statement = *read.statement;
  if (statement.entries.empty()) throw core::ApiError::validation("error.bankimport.empty");

  StatementImport result{core::new_id(), statement.account_iban};
  auto tx = pool.write();
  storage::insert_bank_statement(tx, company_id, result.statement_id, statement.account_iban, body.filename);
  for (const auto& line : statement.entries) {
    const storage::NewBankEntry entry{line.bank_ref,           core::format_date(line.booked_on),
                                      line.amount.to_string(), line.currency,
                                      line.counterparty_name,  line.counterparty_iban,
                                      line.description,        line.structured_ref};
    // A known bank reference (from an earlier upload or an earlier line of this one) is skipped.
    if (storage::insert_bank_entry(tx, company_id, core::new_id(), result.statement_id, entry)) {
      ++result.imported;
    } else {
      ++result.skipped;
    }
  }
  tx.commit();
  return result;
}

payments::OpenInvoices load_open_invoices(storage::Tx& tx, const std::string& company_id) {
  payments::OpenInvoices open;
  const auto paid = storage::sum_payments_by_document(tx, company_id);
  // Each relation is read once, however many of its documents are open; only what the matcher
  // compares is kept of it.
  struct Payer {
    std::optional<std::string> iban;
    std::string name;
  };
  std::unordered_map<std::string, std::optional<Payer>> relations;
  // One document at a time: only what the matcher needs of each is kept.
  storage::for_each_invoice(tx, company_id, domain::DocKind::invoice, std::nullopt, [&](domain::Invoice& document) {
    if (!document.number) return;  // a draft is owed nothing yet
    const core::Decimal gross = domain::document_totals(document).gross;
    const core::Decimal outstanding = gross - paid.paid_of(document.id);
    if (!outstanding.is_positive()) return;
    auto known = relations.find(document.relation_id);
    if (known == relations.end()) {
      std::optional<Payer> payer;
      if (auto relation = storage::get_relation(tx, company_id, document.relation_id)) {
        payer = Payer{std::move(relation->iban), std::move(relation->name)};
      }
      known = relations.emplace(document.relation_id, std::move(payer)).first;
    }
    const auto& payer = known->second;
    payments::OpenInvoice item{std::move(document.id), *std::move(document.number), std::nullopt, std::nullopt,
                               outstanding};
    if (payer) {
      item.relation_iban = payer->iban;
      item.relation_name = payer->name;
    }
    open.push_back(std::move(item));
  });
  return open;
}

payments::OpenInvoices list_open_invoices(const storage::Pool& pool, const std::string& company_id) {
  auto tx = pool.read();
  auto open = load_open_invoices(tx, company_id);
  std::ranges::stable_sort(open, {}, &payments::OpenInvoice::number);
  return open;
}

void visit_bank_entries(const storage::Pool& pool, const core::Clock& clock, const std::string& company_id,
                        const std::string& status, const std::function<void(const ListedBankEntry&)>& visit) {
  auto tx = pool.read();
  // Loaded whatever the rows are, so an invoice whose totals fail is reported on every list.
  const auto open = load_open_invoices(tx, company_id);
  const payments::MatchTargets targets(open);
  // One item for every row; the swap hands the row's record the room of the entry before.
  ListedBankEntry item;
  storage::for_each_bank_entry(tx, company_id, status, [&](storage::BankEntry& row) {
    std::swap(item.entry, row);
    item.candidates.clear();
    // An amount that does not read counts as no credit: the entry is still listed, without
    // candidates, and confirming it is refused.
    const core::Decimal amount = payments::parse_amount_text(item.entry.amount).value_or(core::Decimal());
    if (item.entry.status == kUnmatched && amount.is_positive()) {
      item.candidates = payments::match_bank_entry(matcher_entry(item.entry, amount, clock), targets);
    }
    visit(item);
  });
}

ConfirmedEntry confirm_bank_entry(const Env& env, const std::string& company_id, const std::string& entry_id,
                                  const std::string& invoice_id) {
  return write_then_dispatch(env, [&](storage::Tx& tx, DocumentEvents& events) {
    // Read under the write lock: a second confirmation waits here and then sees "booked".
    const storage::BankEntry entry = require_entry(tx, company_id, entry_id);
    if (entry.status == kBooked) throw already_booked();
    const auto amount = payments::parse_amount_text(entry.amount);
    if (!amount || !amount->is_positive()) throw core::ApiError::validation("error.bankimport.not_credit");
    const domain::Invoice document = load_finalized_document(tx, company_id, invoice_id);
    // Amounts are never converted, so money in another currency cannot settle the document.
    if (!same_currency(entry.currency, document.currency)) {
      throw core::ApiError::validation("error.bankimport.currency_mismatch");
    }
    domain::document_totals(document);  // lines that cannot be totalled refuse before the payment

    const bool has_ref = entry.structured_ref && !core::trim_white_space(*entry.structured_ref).empty();
    storage::insert_payment(tx, company_id, document.id, amount->to_string(), entry.booked_on, "bank",
                            has_ref ? *entry.structured_ref : std::string("bankimport"));
    const PaidAmounts amounts = refresh_paid_status(tx, events, company_id, document);
    if (!storage::set_bank_entry_status(tx, company_id, entry_id, kBooked, document.id)) throw already_booked();
    return ConfirmedEntry{document.id, amounts};
  });
}

void ignore_bank_entry(const storage::Pool& pool, const std::string& company_id, const std::string& entry_id) {
  auto tx = pool.write();
  const storage::BankEntry entry = require_entry(tx, company_id, entry_id);
  // A booked entry has produced a payment; setting it aside would hide that payment's source.
  if (entry.status == kBooked || !storage::set_bank_entry_status(tx, company_id, entry_id, kIgnored, std::nullopt)) {
    throw already_booked();
  }
  tx.commit();
}

}  // namespace kestrune::service
