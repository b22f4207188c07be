#include "api/answer.hpp"

namespace kestrune::api {

void BodyWriter::flush() {
  if (out.empty()) return;
  if (!sink_(out)) throw Closed{};
  out.clear();
}

}  // namespace kestrune::api
