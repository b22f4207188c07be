/*
 * Pins down how a content type and a JSON text become a record, and which status and exact wording
 * a refusal carries. In the fault tables each row pairs a body with a reader for one record type,
 * and a common runner calls the reader and compares the Rejection. A wrong media type gives 415, a
 * body too large 413, malformed JSON 400, and JSON that does not fit the record 422. The last test
 * reads good bodies and checks the values and defaults they produce.
 */
#include "core/body.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sample_records.hpp"

namespace {

namespace core = kestrune::core;
using core::Rejection;

// The text of a refused body is one of these two openings, then the path of the member if the
// fault lies inside one, then the fault with its line and column. This opening goes with status
// 400, the next with 422.
constexpr const char* kSyntax = "Failed to parse the request body as JSON: ";
constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";

using Reader = void (*)(std::string_view body);

// Gives read_body the same plain signature for each record type, so that one table can mix them.
// The record is thrown away, since the rows only ask whether and how the read is refused.
template <class R>
void read_as(std::string_view body) {
  (void)core::read_body<R>("application/json", body);
}

// nested(2) is "[[]]": the brackets balance, so only the depth can be at fault.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Builds both bodies and expected paths: repeat("[0]", 2) is "[0][0]", the path of an element two
// lists deep.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Case {
  const char* name;
  Reader read;
  std::string body;
  int status;  // 0: the body is read
  std::string text;
};

// A row passes in one of two ways: the read returns and the row's status is 0, or it throws a
// Rejection with the row's status and text. A row that expects success but is refused fails at the
// status comparison. An exception of another type is not caught here and ends the test as a
// failure.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  try {
    c.read(c.body);
    EXPECT_EQ(c.status, 0) << "read, but expected: " << c.text;
  } catch (const Rejection& r) {
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.text(), c.text);
  }
}

TEST(BodyReader, MediaType) {
  struct MediaCase {
    const char* content_type;
    bool json;
  };
  // Case does not matter, a parameter needs a value, and a "+json" suffix counts when a name
  // stands before it and only parameters follow. So "application/+json" and "application/json+xml"
  // are refused, as are a trailing blank and a byte outside ASCII.
  const MediaCase cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"Application/JSON", true},
      {"application/problem+json", true},
      {"application/vnd.api+json;v=1", true},

      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/json5", false},
      {"application/+json", false},
      {"application/json+xml", false},
      {"application/json ", false},
      {"application/json; charset", false},
      {"application", false},
      {"/json", false},
      {"application/json; charset=\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(core::is_json_media_type(c.content_type), c.json);
  }
}

TEST(BodyReader, ContentTypeAndSizeComeBeforeTheBody) {
  // This record accepts "{}", as the read further down shows, so the refusal can only come from
  // the content type.
  try {
    (void)core::read_body<sample::UpdateBody>("text/plain", "{}");
    FAIL();
  } catch (const Rejection& r) {
    EXPECT_EQ(r.status(), 415);
    EXPECT_EQ(r.text(), "Expected request with `Content-Type: application/json`");
  }
  // The largest body is read; one byte more is refused whatever it holds.
  std::string body = "{}" + std::string(core::kMaxBodyBytes - 2, ' ');
  // Two braces and kMaxBodyBytes - 2 blanks make exactly the limit, so the limit itself is
  // allowed. Blanks after the value are valid JSON, hence the next body differs in nothing but its
  // length.
  EXPECT_NO_THROW((void)core::read_body<sample::UpdateBody>("application/json", body));
  body += ' ';
  try {
    (void)core::read_body<sample::UpdateBody>("application/json", body);
    FAIL();
  } catch (const Rejection& r) {
    EXPECT_EQ(r.status(), 413);
    EXPECT_EQ(r.text(), "Failed to buffer the request body: length limit exceeded");
  }
}

TEST(BodyReader, SyntaxFaults) {
  const std::string S = kSyntax;
  // Numbers are read before their type is compared, so 1e400 or 01 for a text member is a 400, not
  // the 422 of a valid number there. The byte 0xFF sits in column 14 but is reported in 15, at the
  // closing quote. An array with an element too many stops at the surplus element, whereas one
  // that is too short is a data fault. A word member given null, a number, a boolean or an array
  // is a 400 too, while an unknown word is a 422.
  const Case cases[] = {
      {"empty body", read_as<sample::LoginBody>, "", 400, S + "EOF while parsing a value at line 1 column 0"},
      {"blank body", read_as<sample::LoginBody>, "  \n", 400, S + "EOF while parsing a value at line 2 column 0"},
      {"not a value", read_as<sample::LoginBody>, "x", 400, S + "expected value at line 1 column 1"},
      {"unclosed object", read_as<sample::LoginBody>, R"({"username":"a")", 400,
       S + "EOF while parsing an object at line 1 column 15"},
      {"unclosed string", read_as<sample::LoginBody>, R"({"username":"a)", 400,
       S + "username: EOF while parsing a string at line 1 column 14"},
      {"missing colon", read_as<sample::LoginBody>, R"({"username" "a"})", 400,
       S + "username: expected `:` at line 1 column 13"},
      {"missing comma", read_as<sample::UpdateBody>, R"({"a":1 "b":2})", 400,
       S + "expected `,` or `}` at line 1 column 8"},
      {"trailing comma in object", read_as<sample::LoginBody>, R"({"username":"a",})", 400,
       S + "trailing comma at line 1 column 17"},
      {"key not a string", read_as<sample::LoginBody>, R"({username:1})", 400,
       S + "key must be a string at line 1 column 2"},
      {"bad literal", read_as<sample::UpdateBody>, R"({"active":tru})", 400,
       S + "active: expected ident at line 1 column 14"},
      {"invalid escape", read_as<sample::LoginBody>, R"({"username":"\x"})", 400,
       S + "username: invalid escape at line 1 column 15"},
      {"raw control character", read_as<sample::LoginBody>, "{\"username\":\"a\nb\"}", 400,
       S + "username: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"not UTF-8", read_as<sample::LoginBody>, "{\"username\":\"\xff\"}", 400,
       S + "username: invalid unicode code point at line 1 column 15"},
      {"lone trailing surrogate", read_as<sample::LoginBody>, R"({"username":"\udc00"})", 400,
       S + "username: lone leading surrogate in hex escape at line 1 column 19"},
      {"leading surrogate alone", read_as<sample::LoginBody>, R"({"username":"\ud800x"})", 400,
       S + "username: unexpected end of hex escape at line 1 column 20"},
      {"short hex escape", read_as<sample::LoginBody>, R"({"username":"\u12)", 400,
       S + "username: EOF while parsing a string at line 1 column 17"},
      {"number out of range", read_as<sample::LoginBody>, R"({"username":1e400})", 400,
       S + "username: number out of range at line 1 column 17"},
      {"leading zero", read_as<sample::LoginBody>, R"({"username":01})", 400,
       S + "username: invalid number at line 1 column 14"},
      {"fraction without digits", read_as<sample::LoginBody>, R"({"username":1.})", 400,
       S + "username: invalid number at line 1 column 15"},
      {"unclosed list", read_as<sample::BulkEmailBody>, R"({"ids":["a")", 400,
       S + "ids: EOF while parsing a list at line 1 column 11"},
      {"list without comma", read_as<sample::BulkEmailBody>, R"({"ids":["a" "b"]})", 400,
       S + "ids: expected `,` or `]` at line 1 column 13"},
      {"trailing comma in list", read_as<sample::BulkEmailBody>, R"({"ids":["a",]})", 400,
       S + "ids: trailing comma at line 1 column 13"},

      {"array with an element too many", read_as<sample::BulkEmailBody>, R"([null,[],"x"])", 400,
       S + "trailing characters at line 1 column 10"},
      {"array with a trailing comma", read_as<sample::BulkEmailBody>, R"([null,[],])", 400,
       S + "trailing comma at line 1 column 10"},
      {"nested array record too long", read_as<sample::CatalogItem>, R"({"tiers":[[1,"2",3]]})", 400,
       S + "tiers[0]: trailing characters at line 1 column 18"},

      {"word as null", read_as<sample::InvoiceLine>, R"({"vat":null})", 400,
       S + "vat: expected value at line 1 column 8"},
      {"word as number", read_as<sample::Invoice>, R"({"kind":1})", 400, S + "kind: expected value at line 1 column 9"},
      {"word as array", read_as<sample::Invoice>, R"({"kind":["quote"]})", 400,
       S + "kind: expected value at line 1 column 9"},
      {"word as boolean in array form", read_as<sample::InvoiceLine>, R"([1,"item","d","1",null,"2",true])", 400,
       S + "[6]: expected value at line 1 column 28"},
      {"word object with a second member", read_as<sample::Invoice>, R"({"kind":{"quote":null,"x":null}})", 400,
       S + "kind: expected value at line 1 column 21"},
      {"word object empty", read_as<sample::Invoice>, R"({"kind":{}})", 400,
       S + "kind: expected value at line 1 column 10"},
  };
  for (const auto& c : cases) run(c);
}

// The fault is placed at the bracket that goes too deep. `{"junk":` is 8 bytes, so the 127th
// bracket after it is in column 8 + 127 = 135; `{"config":` is 10 bytes, which gives 137. With
// `{"a":` at 5 bytes a level, the last brace is in column 8 + 126 * 5 + 1 = 639. An unknown member
// is reported by its name alone, a free value by the whole path with its 126 indexes.
TEST(BodyReader, NestingLimit) {
  const std::string S = kSyntax;
  // The body's object is one level: 126 more inside an unknown member make 127.
  const Case cases[] = {
      {"127 levels in an unknown member", read_as<sample::UpdateBody>, "{\"junk\":" + nested(126) + "}", 0, ""},
      {"128 levels in an unknown member", read_as<sample::UpdateBody>, "{\"junk\":" + nested(127) + "}", 400,
       S + "junk: recursion limit exceeded at line 1 column 135"},
      {"128 levels of objects in an unknown member", read_as<sample::UpdateBody>, "{\"junk\":" + repeat("{\"a\":", 127),
       400, S + "junk" + ": recursion limit exceeded at line 1 column " + std::to_string(8 + 126 * 5 + 1)},
      {"127 levels in a free value", read_as<sample::SaveBody>, "{\"config\":" + nested(126) + "}", 0, ""},
      {"128 levels in a free value", read_as<sample::SaveBody>, "{\"config\":" + nested(127) + "}", 400,
       S + "config" + repeat("[0]", 126) + ": recursion limit exceeded at line 1 column 137"},
      {"a million levels", read_as<sample::UpdateBody>, "{\"junk\":" + std::string(1'000'000, '[') + "}", 400,
       S + "junk: recursion limit exceeded at line 1 column 135"},
  };
  // The million brackets give the same column as 127 of them, so reading stops at the limit
  // instead of going on through the rest.
  for (const auto& c : cases) run(c);
}

// These bodies are well-formed as far as they are read, but do not fit the record. A scalar of the
// wrong type is placed at its last byte: in `{"username":false}` that is 12 + 5 = 17. An array or
// object is placed just before its opening bracket, in column 12. A missing member is noticed at
// the closing brace.
TEST(BodyReader, DataFaults) {
  const std::string D = kData;
  // A complete line, so the row that uses it reads on past the list. Its column is 10 for
  // `{"lines":[`, the length of this text, and 12 for `],"kind":"x"`. The row stops at `kind`,
  // although `currency` is wrong as well and required members are missing.
  const std::string line_ok = R"({"line_nr":1,"description":"d","quantity":"1","unit_price":"2","vat":"zero"})";
  // A repeated member is refused once its name is read again, so the 5 after it goes unreported.
  // Names must match in case: "Username" is skipped as unknown, which leaves `username` missing.
  // 9223372036854775808 is one above the i64 range but fits an unsigned 64-bit number, so it
  // counts as an integer with an invalid value; one below the i64 range and twenty nines fit
  // neither and are reported as floating point. So are 1.0 and 1e2, though their values are whole.
  const Case cases[] = {
      {"top-level string", read_as<sample::LoginBody>, R"("abc")", 422,
       D + "invalid type: string \"abc\", expected struct LoginBody at line 1 column 5"},
      {"top-level number", read_as<sample::LoginBody>, "5", 422,
       D + "invalid type: integer `5`, expected struct LoginBody at line 1 column 1"},
      {"top-level null", read_as<sample::LoginBody>, "null", 422,
       D + "invalid type: null, expected struct LoginBody at line 1 column 4"},

      {"missing member", read_as<sample::LoginBody>, R"({"username":"a"})", 422,
       D + "missing field `password` at line 1 column 16"},
      {"first missing in declared order", read_as<sample::Invoice>, R"({"lines":[]})", 422,
       D + "missing field `relation_id` at line 1 column 12"},
      {"name differs in case", read_as<sample::LoginBody>, R"({"Username":"a","password":"b"})", 422,
       D + "missing field `username` at line 1 column 31"},
      {"duplicate member", read_as<sample::LoginBody>, R"({"username":"a","username":"b"})", 422,
       D + "duplicate field `username` at line 1 column 26"},
      {"duplicate before a bad value", read_as<sample::LoginBody>, R"({"username":"a","username":5})", 422,
       D + "duplicate field `username` at line 1 column 26"},
      {"duplicate in a nested record", read_as<sample::CatalogItem>, R"({"tiers":[{"min_qty":1,"min_qty":2}]})", 422,
       D + "tiers[0]: duplicate field `min_qty` at line 1 column 32"},
      {"missing in a nested record", read_as<sample::CatalogItem>, R"({"tiers":[{}]})", 422,
       D + "tiers[0]: missing field `min_qty` at line 1 column 12"},

      {"text given a number", read_as<sample::Invoice>, R"({"lines":[{"line_nr":1,"description":"d","quantity":2}]})",
       422, D + "lines[0].quantity: invalid type: integer `2`, expected a string at line 1 column 53"},
      {"text given a float", read_as<sample::InvoiceLine>, R"({"unit_price":12.5})", 422,
       D + "unit_price: invalid type: floating point `12.5`, expected a string at line 1 column 18"},
      {"text given a huge integer", read_as<sample::InvoiceLine>, R"({"unit_price":99999999999999999999})", 422,
       D + "unit_price: invalid type: floating point `1e20`, expected a string at line 1 column 34"},
      {"text given a negative integer", read_as<sample::InvoiceLine>, R"({"unit_price":-3})", 422,
       D + "unit_price: invalid type: integer `-3`, expected a string at line 1 column 16"},
      {"text given a boolean", read_as<sample::LoginBody>, R"({"username":false})", 422,
       D + "username: invalid type: boolean `false`, expected a string at line 1 column 17"},
      {"text given an array", read_as<sample::LoginBody>, R"({"username":[]})", 422,
       D + "username: invalid type: sequence, expected a string at line 1 column 12"},
      {"text given an object", read_as<sample::LoginBody>, R"({"username":{}})", 422,
       D + "username: invalid type: map, expected a string at line 1 column 12"},
      {"defaulted text given null", read_as<sample::Invoice>, R"({"currency":null})", 422,
       D + "currency: invalid type: null, expected a string at line 1 column 16"},
      {"found text is escaped", read_as<sample::InvoiceLine>, R"({"line_nr":"a\"b\n"})", 422,
       D + "line_nr: invalid type: string \"a\\\"b\\n\", expected i64 at line 1 column 19"},

      {"integer given a fraction", read_as<sample::InvoiceLine>, R"({"line_nr":1.0})", 422,
       D + "line_nr: invalid type: floating point `1.0`, expected i64 at line 1 column 14"},
      {"integer given an exponent", read_as<sample::InvoiceLine>, R"({"line_nr":1e2})", 422,
       D + "line_nr: invalid type: floating point `100.0`, expected i64 at line 1 column 14"},
      {"integer given a quoted digit", read_as<sample::InvoiceLine>, R"({"line_nr":"1"})", 422,
       D + "line_nr: invalid type: string \"1\", expected i64 at line 1 column 14"},
      {"integer above the range", read_as<sample::InvoiceLine>, R"({"line_nr":9223372036854775808})", 422,
       D + "line_nr: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {"integer below the range", read_as<sample::InvoiceLine>, R"({"line_nr":-9223372036854775809})", 422,
       D + "line_nr: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 31"},
      {"integer given null", read_as<sample::InvoiceLine>, R"({"line_nr":null})", 422,
       D + "line_nr: invalid type: null, expected i64 at line 1 column 15"},
      {"unsigned given a negative", read_as<sample::Odd>, R"({"count":-1})", 422,
       D + "count: invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"tier quantity as a string", read_as<sample::CatalogItem>,
       R"({"description":"x","tiers":[{"min_qty":"5","unit_price":"1"}]})", 422,
       D + "tiers[0].min_qty: invalid type: string \"5\", expected i64 at line 1 column 42"},

      {"flag given a string", read_as<sample::Invoice>, R"({"prices_include_vat":"true"})", 422,
       D + "prices_include_vat: invalid type: string \"true\", expected a boolean at line 1 column 28"},
      {"flag given a number", read_as<sample::UpdateBody>, R"({"active":1})", 422,
       D + "active: invalid type: integer `1`, expected a boolean at line 1 column 11"},

      {"list given a string", read_as<sample::BulkEmailBody>, R"({"ids":"a"})", 422,
       D + "ids: invalid type: string \"a\", expected a sequence at line 1 column 10"},
      {"list given null", read_as<sample::BulkEmailBody>, R"({"ids":null})", 422,
       D + "ids: invalid type: null, expected a sequence at line 1 column 11"},
      {"list element of the wrong type", read_as<sample::BulkEmailBody>, R"({"ids":["a",1]})", 422,
       D + "ids[1]: invalid type: integer `1`, expected a string at line 1 column 13"},
      {"nested record given a string", read_as<sample::CatalogItem>, R"({"tiers":["x"]})", 422,
       D + "tiers[0]: invalid type: string \"x\", expected struct PriceTier at line 1 column 13"},

      {"unknown word", read_as<sample::Invoice>, R"({"kind":"Quote"})", 422,
       D + "kind: unknown variant `Quote`, expected one of `invoice`, `quote`, `order`, `credit_note` at line 1 "
           "column 15"},
      {"word with a blank", read_as<sample::Invoice>, R"({"kind":"quote "})", 422,
       D + "kind: unknown variant `quote `, expected one of `invoice`, `quote`, `order`, `credit_note` at line 1 "
           "column 16"},
      {"unknown word of two", read_as<sample::InvoiceLine>, R"({"line_type":"note"})", 422,
       D + "line_type: unknown variant `note`, expected `item` or `text` at line 1 column 19"},
      {"unknown word of one", read_as<sample::Odd>, R"({"only":""})", 422,
       D + "only: unknown variant ``, expected `single` at line 1 column 10"},
      {"word object holding true", read_as<sample::Invoice>, R"({"kind":{"credit_note":true}})", 422,
       D + "kind: invalid type: boolean `true`, expected unit at line 1 column 27"},
      {"word object naming no word", read_as<sample::Invoice>, R"({"kind":{"credit":null}})", 422,
       D + "kind: unknown variant `credit`, expected one of `invoice`, `quote`, `order`, `credit_note` at line 1 "
           "column 17"},
      {"word in a line", read_as<sample::Invoice>, R"({"lines":[{"vat":"high"}]})", 422,
       D + "lines[0].vat: unknown variant `high`, expected one of `standard`, `reduced`, `zero`, `exempt`, "
           "`reverse` at line 1 column 23"},

      {"impossible date", read_as<sample::Invoice>, R"({"issue_date":"2025-02-30"})", 422,
       D + "issue_date: input is out of range at line 1 column 26"},
      {"date with letters", read_as<sample::Invoice>, R"({"issue_date":"2025/01/31"})", 422,
       D + "issue_date: input contains invalid characters at line 1 column 26"},
      {"date given a number", read_as<sample::Invoice>, R"({"issue_date":20250131})", 422,
       D + "issue_date: invalid type: integer `20250131`, expected a formatted date string at line 1 column 22"},

      {"decimal given a number", read_as<sample::DunningLevel>, R"(["","",1,"n",14,"fixed",5])", 422,
       D + "[6]: invalid type: integer `5`, expected a Decimal type representing a fixed-point number at line 1 "
           "column 25"},
      {"decimal given no number", read_as<sample::DunningLevel>, R"({"fixed_amount":"abc"})", 422,
       D + "fixed_amount: invalid value: string \"abc\", expected a Decimal type representing a fixed-point "
           "number at line 1 column 21"},

      {"empty array for a record of one", read_as<sample::CompanyBody>, "[]", 422,
       D + "invalid length 0, expected struct CompanyBody with 1 element at line 1 column 2"},
      {"empty array: defaults before the first required", read_as<sample::Invoice>, "[]", 422,
       D + "invalid length 5, expected struct Invoice with 16 elements at line 1 column 2"},
      {"short array names the missing position", read_as<sample::ImportBody>, R"(["x"])", 422,
       D + "invalid length 2, expected struct ImportBody with 3 elements at line 1 column 5"},
      {"defaulted element given null", read_as<sample::Invoice>, "[null]", 422,
       D + "[0]: invalid type: null, expected a string at line 1 column 5"},
      {"short nested array", read_as<sample::Invoice>, R"({"relation_id":"1","issue_date":"2025-01-31","lines":[[1]]})",
       422, D + "lines[0]: invalid length 2, expected struct InvoiceLine with 9 elements at line 1 column 57"},
      {"element of a nested array", read_as<sample::Invoice>, R"({"lines":[[1,"item","d",4]]})", 422,
       D + "lines[0][3]: invalid type: integer `4`, expected a string at line 1 column 25"},

      {"position on a later line", read_as<sample::LoginBody>, "{\n  \"username\": 5\n}", 422,
       D + "username: invalid type: integer `5`, expected a string at line 2 column 15"},
      {"first fault in reading order", read_as<sample::Invoice>,
       "{\"lines\":[" + line_ok + "],\"kind\":\"x\",\"currency\":1}", 422,
       D + "kind: unknown variant `x`, expected one of `invoice`, `quote`, `order`, `credit_note` at line 1 column " +
           std::to_string(10 + line_ok.size() + 12)},
  };
  // In the array rows above, the invalid length is the index of the first missing element without
  // a default, not the length of the array: [] for an invoice gives 5, because defaults cover
  // positions 0 to 4. A default only helps an element that is missing; null in the place of a
  // defaulted text is refused.
  for (const auto& c : cases) run(c);
}

TEST(BodyReader, AcceptedBodiesAndDefaults) {
  using sample::Invoice;
  // Reading stops at the end of the first value, so the word after the closing brace is not an
  // error. "Name" is unknown to the record and is skipped with all that is nested in it.
  const auto doc = core::read_body<Invoice>(
      "application/json; charset=utf-8",
      R"({"relation_id":"000001","issue_date":"2025-01-31","lines":[],"Name":{"x":[1,{"y":null}]}} trailing)");
  EXPECT_EQ(doc.relation_id, "000001");
  EXPECT_EQ(doc.issue_date,
            std::chrono::year_month_day(std::chrono::year(2025), std::chrono::January, std::chrono::day(31)));
  // The members checked from here to prices_include_vat are not in the body, so these are their
  // defaults.
  EXPECT_EQ(doc.kind, sample::DocKind::invoice);
  EXPECT_EQ(doc.status, sample::Status::draft);
  EXPECT_EQ(doc.currency, "EUR");
  EXPECT_EQ(doc.company_id, "");
  EXPECT_FALSE(doc.number.has_value());
  EXPECT_FALSE(doc.prices_include_vat);
  EXPECT_TRUE(doc.lines.empty());

  // Present but empty stays empty; null is absent; escapes are undone before words match.
  const auto d2 = core::read_body<Invoice>(
      "application/json",
      R"({"currency":"","number":null,"kind":"cr\u0065dit_note","status":{"sent":null},"relation_id":"r",)"
      R"("issue_date":"2025-1-5","lines":[[-5,"text","d","1",null,"2","zero"],)"
      R"({"line_nr":2,"description":"e","quantity":"abc","unit_price":"1","vat":"reverse","unit":"st"}]})");
  EXPECT_EQ(d2.currency, "");
  EXPECT_EQ(d2.kind, sample::DocKind::credit_note);
  // A word may also be written as an object whose single member is the word and holds null.
  EXPECT_EQ(d2.status, sample::Status::sent);
  ASSERT_EQ(d2.lines.size(), 2u);
  // This line is in array form with 7 of its 9 elements, so the last two take their defaults. A
  // negative line number is read as it stands.
  EXPECT_EQ(d2.lines[0].line_nr, -5);
  EXPECT_EQ(d2.lines[0].line_type, sample::LineType::text);
  EXPECT_FALSE(d2.lines[0].unit.has_value());
  EXPECT_EQ(d2.lines[1].line_type, sample::LineType::item);
  // The reader takes the quantity as text and does not check that it is a number. The date
  // "2025-1-5", without leading zeros, gets through this read too.
  EXPECT_EQ(d2.lines[1].quantity, "abc");
  EXPECT_EQ(d2.lines[1].unit, "st");

  // Array form: a null element stands for an absent optional; defaults fill a missing tail.
  EXPECT_FALSE(core::read_body<sample::CompanyBody>("application/json", "[null]").company_id.has_value());
  // None of the three elements can be the flag or the interval, so both lie in the missing tail
  // and take their defaults, true and 0.
  const auto save = core::read_body<sample::SaveBody>("application/json", R"(["acme",null,"shop"])");
  EXPECT_EQ(save.company_id, "acme");
  EXPECT_TRUE(save.config.is_null());
  EXPECT_TRUE(save.active);
  EXPECT_EQ(save.sync_interval_minutes, 0);
  const auto save2 = core::read_body<sample::SaveBody>(
      "application/json", R"({"config":{"b":[1,-2,2.5,"x",true,null],"a":{}},"interval_minutes":5})");
  EXPECT_EQ(save2.config, nlohmann::json::parse(R"({"a":{},"b":[1,-2,2.5,"x",true,null]})"));
  // The body's `interval_minutes` is not this member's name, so its 5 is skipped and the default
  // stays.
  EXPECT_EQ(save2.sync_interval_minutes, 0);

  // Decimals: plain or scientific text; defaults fill the tail of the array form.
  const auto level = core::read_body<sample::DunningLevel>("application/json", R"(["","",1,"n",14,"fixed","5e1"])");
  // 5e1 is 5 times 10 and is written out as 50. It is the last element given; the members checked
  // after it are filled by defaults.
  EXPECT_EQ(level.fixed_amount.to_string(), "50");
  EXPECT_EQ(level.interest_rate.to_string(), "0");
  EXPECT_TRUE(level.active);
  EXPECT_FALSE(level.include_interest);

  // A free value body takes any JSON text.
  EXPECT_EQ(core::read_body<nlohmann::json>("application/json", "[1,\"a\"]"), nlohmann::json::parse("[1,\"a\"]"));
  // As with records, reading ends after the first value: the 7 is taken and the 8 is ignored.
  EXPECT_EQ(core::read_body<nlohmann::json>("application/json", "7 8"), nlohmann::json(7));
}

}  // namespace
