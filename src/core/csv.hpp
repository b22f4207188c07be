// CSV in the RFC 4180 form, with the leniencies that spreadsheet exports need.
//
// Reading: fields are split by a one-character delimiter chosen by the caller; a field that
// begins with a double quote is quoted and may hold the delimiter, line breaks and doubled
// double quotes (each pair stands for one). A record ends at a line feed, a carriage return
// or both together, outside quotes. Empty lines are no records. A UTF-8 byte order mark at the
// very start is dropped. Nothing is trimmed. A double quote inside an unquoted field is kept
// as written. Records may differ in their number of fields.
//
// A record is rejected (and reading goes on with the next one) when text follows the closing
// quote of a field before the next delimiter or line end, or when a quoted field is still
// open at the end of the input; the rejected record ends where it would end without the fault.
//
// Writing: fields joined by the delimiter, each record followed by one line feed; a field is
// quoted only when it holds the delimiter, a double quote, a carriage return or a line feed,
// an inner double quote doubled. Every writer here guards formulas first (formula_guarded).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

class CsvReader {
 public:
  enum class Result { record, rejected, end };

  // The reader views `text`; it must outlive the reader.
  CsvReader(std::string_view text, char delimiter);

  // Reads the next record into `fields` (replacing what was there). `rejected` leaves the
  // fields of the faulty record as read; `end` leaves them empty.
  Result next(std::vector<std::string>& fields);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char delimiter_;
};

class CsvWriter {
 public:
  explicit CsvWriter(char delimiter = ',') : delimiter_(delimiter) {}

  void write_record(const std::vector<std::string_view>& fields);
  // The text written so far; the writer is left empty.
  std::string finish();

 private:
  void write_field(std::string_view field);

  std::string out_;
  char delimiter_;
};

// A spreadsheet runs a cell that begins with "=", "+", "-", "@", a tab or a carriage return
// as a formula: such a text gets a leading "'", unless it is a plain decimal number
// ("-5.00"), which is left as it is.
std::string formula_guarded(std::string_view text);
// The cell with one leading "'" taken off where formula_guarded put it; any other cell as it is.
std::string_view without_formula_guard(std::string_view cell);

// One field of the invoice and relation exports, formula-guarded, then quoted only when it
// holds a comma, a double quote or a line feed (a carriage return, semicolon or tab alone is
// written as it is), an inner double quote doubled. Nothing is trimmed.
std::string csv_field(std::string_view text);

}  // namespace kestrune::core
