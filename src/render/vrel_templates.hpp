// The standard vrel templates shipped with the program: invoice, quote (also used for
// orders), credit note and the reminder letter. A template is one JSON object {meta, schema,
// body}; the engine interprets it, this program only hands it on.
#pragma once

#include <nlohmann/json.hpp>

#include "domain/enums.hpp"

namespace kestrune::render {

// The standard template of a document kind; an order gets the quote's.
nlohmann::json standard_document_template(domain::DocKind kind);
nlohmann::json standard_dunning_template();

}  // namespace kestrune::render
