/*
 * Checks the CSV reader, writer and field helper against tables of small texts. Reader cases go
 * through read_all, which pulls records until the end and flattens them into one string, so a
 * single comparison covers the fields, the record borders and the rejections. Writer cases compare
 * the exact bytes from finish, and two tests feed those bytes back to a reader with the same
 * delimiter to show that nothing is lost. The formula guard cases run each text through csv_field
 * and through the writer, because the two quote by different rules.
 */
#include "core/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestrune::core::CsvReader;
using kestrune::core::CsvWriter;

namespace {

// Every record as "[f1|f2]", a rejected one as "![...]", one after the other.
std::string read_all(std::string_view text, char delimiter) {
  CsvReader reader(text, delimiter);
  std::vector<std::string> fields;
  std::string out;
  for (;;) {
    const auto result = reader.next(fields);
    // The end is tested before the fields are rendered, so empty text gives "" and not "[]".
    if (result == CsvReader::Result::end) break;
    // A rejected record still carries its fields and reading goes on after it: "a"x,b then c gives
    // ![ax|b][c].
    if (result == CsvReader::Result::rejected) out += "!";
    out += "[";
    // Bars stand between fields, so two delimiters alone show as [||], three empty fields.
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "|" : "") + fields[i];
    out += "]";
  }
  return out;
}

struct ReadCase {
  const char* name;
  std::string_view text;
  char delimiter;
  const char* want;
};

TEST(CsvReader, Records) {
  // The byte order mark is a literal of its own because a hex escape takes in all hex digits that
  // follow it, and the a or b of the text would be read as part of the escape.
  const ReadCase cases[] = {
      {"plain", "a,b\n1,2\n", ',', "[a|b][1|2]"},
      {"semicolon", "a;b,c\n", ';', "[a|b,c]"},
      {"no final line end", "a,b\n1,2", ',', "[a|b][1|2]"},
      {"crlf and cr", "a\r\nb\rc\n", ',', "[a][b][c]"},
      {"empty lines skipped", "\n\na\n\r\n\nb\n\n", ',', "[a][b]"},
      {"spaces kept", " a , b \n", ',', "[ a | b ]"},
      {"empty fields", ",,\n", ',', "[||]"},
      {"trailing delimiter at end", "a,", ',', "[a|]"},
      {"ragged records", "a,b,c\n1\n1,2,3,4\n", ',', "[a|b|c][1][1|2|3|4]"},

      {"quoted delimiter", "\"a,b\",c\n", ',', "[a,b|c]"},
      {"quoted line breaks", "\"a\nb\r\nc\",d\ne\n", ',', "[a\nb\r\nc|d][e]"},
      {"doubled quotes", "\"say \"\"hi\"\"\",x\n", ',', "[say \"hi\"|x]"},
      {"empty quoted", "\"\",\"\"\n", ',', "[|]"},
      {"quote inside bare field kept", "24\" screen,1\n", ',', "[24\" screen|1]"},
      {"quote after space is bare", " \"a\",b\n", ',', "[ \"a\"|b]"},

      {"byte order mark dropped",
       "\xEF\xBB\xBF"
       "a,b\n",
       ',', "[a|b]"},
      {"byte order mark only at start",
       "a\n\xEF\xBB\xBF"
       "b\n",
       ',',
       "[a][\xEF\xBB\xBF"
       "b]"},
      {"only a byte order mark", "\xEF\xBB\xBF", ',', ""},
      {"empty text", "", ',', ""},

      {"text after closing quote rejects the record", "\"a\"x,b\nc\n", ',', "![ax|b][c]"},
      {"unterminated quote rejects the rest", "a\n\"b,c\nd\n", ',', "[a]![b,c\nd\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.text, c.delimiter), c.want);
  }
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  CsvWriter writer;
  writer.write_record({"kind", "description"});
  writer.write_record({" bare spaces ", "a,b"});
  writer.write_record({"say \"hi\"", "two\nlines"});
  writer.write_record({"", "cr\r"});
  EXPECT_EQ(writer.finish(),
            "kind,description\n"
            " bare spaces ,\"a,b\"\n"
            "\"say \"\"hi\"\"\",\"two\nlines\"\n"
            ",\"cr\r\"\n");
  // The first finish handed the text over and left the writer empty.
  EXPECT_EQ(writer.finish(), "");
}

TEST(CsvWriter, ReadsBackWhatItWrote) {
  // With ';' as delimiter the comma needs no quotes, while the quotes and the line break do. The
  // last field is empty, so the record ends in a delimiter that must read back as a fifth field.
  const std::vector<std::string_view> record{"a,b", "\"q\"", "l1\r\nl2", " s ", ""};
  CsvWriter writer(';');
  writer.write_record(record);
  writer.write_record({"x;y"});
  const std::string text = writer.finish();
  CsvReader reader(text, ';');
  std::vector<std::string> fields;
  ASSERT_EQ(reader.next(fields), CsvReader::Result::record);
  EXPECT_EQ(fields, std::vector<std::string>(record.begin(), record.end()));
  ASSERT_EQ(reader.next(fields), CsvReader::Result::record);
  EXPECT_EQ(fields, std::vector<std::string>{"x;y"});
  EXPECT_EQ(reader.next(fields), CsvReader::Result::end);
}

// csv_field takes no delimiter and leaves a semicolon or a lone carriage return bare; the writer
// quotes a carriage return, and a semicolon when that is its delimiter.
TEST(CsvField, QuotesOnCommaQuoteOrLineFeedOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty stays empty", "", ""},
      {"plain", "Uren april", "Uren april"},
      {"semicolon alone", "a;b", "a;b"},
      {"carriage return alone", "a\rb", "a\rb"},
      {"tab alone", "a\tb", "a\tb"},
      {"blanks kept", "  a  ", "  a  "},
      {"comma", "Jansen, BV", "\"Jansen, BV\""},
      {"line feed", "a\nb", "\"a\nb\""},
      {"quotes doubled", "zg. \"los\"", "\"zg. \"\"los\"\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrune::core::csv_field(c.in), c.out);
  }
}

// The guard looks at the first character, then spares text that is a signed number as a whole:
// -5.00 stays, -1.2.3 becomes '-1.2.3. It comes before the quoting, so =a,b turns into "'=a,b"
// with the apostrophe inside the quotes.
TEST(CsvFormulaGuard, FormulaStartsGetAQuoteNumbersStay) {
  struct Case {
    const char* name;
    std::string in;
    std::string field;   // csv_field
    std::string record;  // CsvWriter, ';' as delimiter
  } cases[] = {
      {"command", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0\n"},
      {"sum", "=1+1", "'=1+1", "'=1+1\n"},
      {"plus", "+31 6 1234", "'+31 6 1234", "'+31 6 1234\n"},
      {"minus text", "-x", "'-x", "'-x\n"},
      {"at", "@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)\n"},
      {"tab", "\t=1", "'\t=1", "'\t=1\n"},
      {"carriage return", "\r=1", "'\r=1", "\"'\r=1\"\n"},
      {"guarded then quoted", "=a,b", "\"'=a,b\"", "'=a,b\n"},
      {"negative amount", "-5.00", "-5.00", "-5.00\n"},
      {"signed integer", "+12", "+12", "+12\n"},
      {"sign alone", "-", "'-", "'-\n"},
      {"two points", "-1.2.3", "'-1.2.3", "'-1.2.3\n"},
      {"formula later", "a=1", "a=1", "a=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kestrune::core::csv_field(c.in), c.field);
    CsvWriter writer(';');
    writer.write_record({c.in});
    const std::string text = writer.finish();
    EXPECT_EQ(text, c.record);
    // Reading back and taking the guard off gives the text again.
    CsvReader reader(text, ';');
    std::vector<std::string> fields;
    // Stops the test here on failure, since at(0) below needs a field to be there.
    ASSERT_EQ(reader.next(fields), CsvReader::Result::record);
    // This also holds for the unguarded rows: -5.00 and a=1 must pass through unchanged.
    EXPECT_EQ(kestrune::core::without_formula_guard(fields.at(0)), c.in);
  }
}

}  // namespace
