// Point-of-sale transactions (`pos_transactions`) collected per register and business day; a
// transaction is open until the day close puts it on an invoice (`invoice_id` set).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "storage/pool.hpp"

namespace kestrune::storage {

struct PosTransaction {
  std::string external_ref;
  std::string description;
  std::string quantity;    // decimal text
  std::string unit_price;  // decimal text
  std::string vat;         // a VatTreatment word as stored

  bool operator==(const PosTransaction&) const = default;
};

// A transaction as the till pushes it, before any day close.
struct NewPosTransaction {
  std::string company_id;
  std::string id;
  std::string register_name;
  std::string business_day;
  std::string external_ref;
  std::string description;
  std::string quantity;
  std::string unit_price;
  std::string vat;
  std::string created_at;  // RFC 3339 UTC
};

// The open transactions of one register and day (texts compared exactly), oldest first and,
// within one moment, by outside reference. Throws ApiError::storage.
std::vector<PosTransaction> list_open_pos_transactions(Tx& tx, const std::string& company_id,
                                                       const std::string& register_name,
                                                       const std::string& business_day);

// Whether the register already holds a transaction with this outside reference, whatever day
// it names. Throws ApiError::storage.
bool pos_reference_known(Tx& tx, const std::string& company_id, const std::string& register_name,
                         const std::string& external_ref);

// Stores the transaction unless the register already holds one with its outside reference,
// whatever day that one names; the stored row is then left as it was. True when this call
// inserted the row. Throws ApiError::storage.
bool insert_pos_transaction(Tx& tx, const NewPosTransaction& transaction);

// Puts the open transactions of the register and day with these outside references on
// invoice `invoice_id`; a transaction already on an invoice, or not named, is left alone.
// Answers how many were marked. Throws ApiError::storage.
std::size_t mark_pos_transactions(Tx& tx, const std::string& company_id, const std::string& register_name,
                                  const std::string& business_day, const std::vector<std::string>& external_refs,
                                  const std::string& invoice_id);

}  // namespace kestrune::storage
