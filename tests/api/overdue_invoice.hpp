// A sent invoice straight into the database, for the dunning and reminder tests.
#pragma once

#include <chrono>
#include <string>

#include "api/api_fixture.hpp"
#include "storage/invoice_store.hpp"
#include "storage/samples.hpp"

namespace kestrune::api::testing {

// A sent invoice of company "default" for relation "000001": 121 gross, numbered
// "2026-<id>", due on `due`.
inline void add_sent_invoice(const TestServer& server, const std::string& id, std::chrono::year_month_day due) {
  auto invoice = storage::testing::sample_invoice("default", id);
  invoice.lines[0].quantity = "1";
  invoice.lines[0].unit_price = "100";
  invoice.number = "2026-" + id;
  invoice.status = domain::InvoiceStatus::sent;
  invoice.due_date = due;
  auto tx = server.pool().write();
  storage::insert_invoice(tx, invoice);
  tx.commit();
}

}  // namespace kestrune::api::testing
