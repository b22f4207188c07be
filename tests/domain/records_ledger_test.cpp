// The bookkeeping application's booking answer is read strictly: every member required,
// nothing but white space after the value.
#include <gtest/gtest.h>

#include <string>

#include "domain/records/ledger.hpp"
#include "record_print.hpp"

namespace {

namespace core = kestrune::core;
using kestrune::domain::BookResult;
using kestrune::domain::read_book_result;

TEST(BookResultReader, Answers) {
  struct Case {
    const char* name;
    std::string body;
    std::string fault;  // empty: read as {"B-1", "VF-7", true}; else the message before " at line"
  };
  // Missing members are looked for after the whole object is read and are named in the order of
  // the record, which is why booking_ref is reported when just the flag was given. A value of the
  // wrong type or a repeated member stops the reading at once. In the array form the place decides
  // the member. The last row has 127 arrays inside the object, so 128 levels, and is refused even
  // though the member x would be ignored.
  const Case cases[] = {
      {"object with an ignored nested member",
       R"({"booking_ref":"B-1","x":{"a":[1,{"b":null}]},"document_number":"VF-7","already_booked":true})", ""},
      {"members in another order, white space around",
       " \n{\"already_booked\":true,\"document_number\":\"VF-7\",\"booking_ref\":\"B-1\"}\r\n\t", ""},
      {"array form", R"(["B-1","VF-7",true])", ""},

      {"flag as string", R"({"booking_ref":"B-1","document_number":"VF-7","already_booked":"true"})",
       "already_booked: invalid type: string \"true\", expected a boolean"},
      {"flag missing", R"({"booking_ref":"B-1","document_number":"VF-7"})", "missing field `already_booked`"},
      {"first missing named", R"({"already_booked":false})", "missing field `booking_ref`"},
      {"number as JSON number", R"({"booking_ref":"B-1","document_number":7,"already_booked":true})",
       "document_number: invalid type: integer `7`, expected a string"},
      {"reference null", R"({"booking_ref":null})", "booking_ref: invalid type: null, expected a string"},
      {"member twice", R"({"booking_ref":"a","booking_ref":"a"})", "duplicate field `booking_ref`"},
      {"short array", R"(["B-1","VF-7"])", "invalid length 2, expected struct BookResult with 3 elements"},
      {"long array", R"(["B-1","VF-7",true,1])", "trailing characters"},
      {"not a record", R"("booked")", "invalid type: string \"booked\", expected struct BookResult"},
      {"empty body", "", "EOF while parsing a value"},
      {"text after the object", R"({"booking_ref":"B-1","document_number":"VF-7","already_booked":true} ok)",
       "trailing characters"},
      {"nesting beyond the limit", R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "x: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const BookResult result = read_book_result(c.body);
      // A body that should have been refused fails here and shows the message that was due.
      EXPECT_TRUE(c.fault.empty()) << "read, but expected: " << c.fault;
      EXPECT_EQ(result, (BookResult{"B-1", "VF-7", true}));
    } catch (const core::JsonFault& f) {
      // The last " at line " marks the start of the position, since a message may quote body text
      // with the same words. For a body that should be read the fault is empty, so a refusal of it
      // fails here and shows its message.
      const std::string detail = f.detail();
      EXPECT_EQ(detail.substr(0, detail.rfind(" at line ")), c.fault);
    }
  }
}

}  // namespace
