// Test failures show a record as its JSON text instead of its bytes.
#pragma once

#include <ostream>

#include "core/json_writer.hpp"
#include "core/record.hpp"

namespace kestrune::domain {

template <core::Record R>
void PrintTo(const R& rec, std::ostream* os) {
  *os << core::json_text(core::to_json(rec));
}

}  // namespace kestrune::domain
