// Fuzz target for the CAMT.053 reader and its checks beside the XML parser: see
// statement_checks.hpp for what every input must keep.
#include <cstdint>

#include "payments/camt.hpp"
#include "statement_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  statement_checks::check_reader(kestrune::payments::parse_camt, text);
  return 0;
}
