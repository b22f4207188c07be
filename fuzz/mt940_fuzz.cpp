// Fuzz target for the MT940 reader (and the dispatch in front of it): see
// statement_checks.hpp for what every input must keep.
#include <cstdint>

#include "payments/mt940.hpp"
#include "statement_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  statement_checks::check_reader(kestrune::payments::parse_mt940, text);
  statement_checks::check_reader(kestrune::payments::parse_statement, text);
  return 0;
}
