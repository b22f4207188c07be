// Small records for the store and service tests, and a way to see an ApiError in one line.
#pragma once

#include <functional>
#include <string>

#include "core/api_error.hpp"
#include "domain/invoice.hpp"
#include "domain/relation.hpp"
#include "storage/fixture.hpp"

namespace kestrune::storage::testing {

// "" when `f` returns, else "<Kind>: <text>" of the ApiError, e.g. "Storage: UNIQUE ...".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ApiError& e) {
    switch (e.kind()) {
      case core::ApiError::Kind::Storage: return "Storage: " + e.text();
      case core::ApiError::Kind::Validation: return "Validation: " + e.error_key();
      case core::ApiError::Kind::NotFound: return "NotFound: " + e.entity() + " " + e.id();
      case core::ApiError::Kind::AlreadyExists: return "AlreadyExists: " + e.entity() + " " + e.id();
      default: return "ApiError: " + e.display();
    }
  }
  return "";
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A relation row straight into the table.
inline void add_relation(const MigratedDb& db, const std::string& company, const std::string& id,
                         const std::string& name = "Klant") {
  auto lease = db.pool().acquire();
  SQLite::Statement st(lease.db(), "INSERT INTO relations (company_id, id, name) VALUES (?1, ?2, ?3)");
  st.bind(1, company);
  st.bind(2, id);
  st.bind(3, name);
  st.exec();
}

inline domain::InvoiceLine sample_line(std::int64_t nr, std::string description = "Uren") {
  domain::InvoiceLine l;
  l.line_nr = nr;
  l.description = std::move(description);
  l.quantity = "2";
  l.unit_price = "42.50";
  return l;
}

// A draft invoice of `company` for relation "000001" with one line.
inline domain::Invoice sample_invoice(const std::string& company, const std::string& id) {
  domain::Invoice d;
  d.company_id = company;
  d.id = id;
  d.relation_id = "000001";
  d.issue_date = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}};
  d.lines = {sample_line(1)};
  return d;
}

}  // namespace kestrune::storage::testing
