/*
 * Parses one record from the text, then asks the same reader whether anything is left behind it.
 */
#include "domain/records/ledger.hpp"

namespace kestrune::domain {

BookResult read_book_result(std::string_view body) {
  core::JsonReader in(body);
  BookResult result = core::JsonForm<BookResult>::read(in, nullptr);
  if (in.peek()) in.syntax_at_peek(core::JsonSyntax::TrailingCharacters, nullptr);
  return result;
}

}  // namespace kestrune::domain
