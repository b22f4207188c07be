// The data objects handed to the vrel engine with a template: Dutch member names, every value
// a JSON string but the lists `regels` and `alineas`, optional members left out rather than
// written empty. Members are written in byte order of their names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/invoice.hpp"
#include "domain/totals.hpp"

namespace kestrune::render {

// The document's data: number ("CONCEPT" for a draft), relation name and address, dates,
// status always "open", the totals and one row per line (item rows with the stored quantity
// and unit price and the line's net before the document discount). Throws the validation key
// of the first item line whose amounts do not compute.
nlohmann::json build_vrel_document_data(const domain::Invoice& document, const domain::Totals& totals,
                                        const std::string& relation_name,
                                        const std::optional<std::string>& relation_address,
                                        const std::optional<std::string>& company_iban);

struct VrelLetterInput {
  std::string sender;
  std::string subject;
  std::string relation_name;
  std::optional<std::string> relation_address;
  std::string letter_date;
  std::string invoice_number;
  std::string invoice_date;
  std::string due_date;
  std::optional<std::string> company_iban;
  std::string body;
  std::string outstanding;
  std::string costs;
  std::string interest;
  std::string total;
};

// The reminder letter's data; never fails. Costs and interest appear only when positive.
nlohmann::json build_vrel_letter_data(const VrelLetterInput& letter);

// A decimal (plain, else scientific) above zero after trimming.
bool is_positive_amount(const std::string& text);

// The paragraphs of a letter body: pieces between blank lines, their line feeds joined by one
// space, trimmed, empty ones dropped; each {"tekst": text}.
nlohmann::json collect_text_rows(const std::string& body);

}  // namespace kestrune::render
