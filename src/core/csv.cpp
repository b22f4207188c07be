/*
 * Splits delimited text into records and writes records back out. The reader keeps one position in
 * the text it views, and next() moves it past one record per call, so a caller loops until end and
 * may carry on after rejected. The writer gathers records in a buffer until finish() hands it
 * over. Both ways of writing a field guard formulas before they decide on quoting; the reader
 * leaves guards in place, for without_formula_guard to take off.
 */
#include "core/csv.hpp"

#include <utility>

namespace kestrune::core {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// An optional sign, digits, and at most one decimal point among them.
bool is_plain_number(std::string_view text) {
  // One sign at most is taken off, so "-5.00" passes while "--5" and "-5+2" fail.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone "-" or "." holds no digit and so is no number.
  return digit;
}

bool needs_formula_guard(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
         !is_plain_number(text);
}

}  // namespace

CsvReader::CsvReader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
  // Left in, the mark would join the first field, and a quote right after it would not open a
  // quoted field.
  if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

CsvReader::Result CsvReader::next(std::vector<std::string>& fields) {
  fields.clear();
  const std::size_t size = text_.size();
  while (pos_ < size && is_line_end(text_[pos_])) ++pos_;
  if (pos_ >= size) return Result::end;

  bool faulty = false;
  const auto ends_field = [&](char c) { return c == delimiter_ || is_line_end(c); };
  for (;;) {
    std::string field;
    if (pos_ < size && text_[pos_] == '"') {
      ++pos_;
      bool closed = false;
      while (pos_ < size) {
        // Jumps from quote to quote: for "a""b" the first find appends a, the doubled pair adds
        // one quote, and the next find appends b and closes the field.
        const std::size_t quote = text_.find('"', pos_);
        if (quote == std::string_view::npos) {
          field.append(text_.substr(pos_));
          pos_ = size;
          break;
        }
        field.append(text_.substr(pos_, quote - pos_));
        pos_ = quote + 1;
        if (pos_ < size && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
        } else {
          closed = true;
          break;
        }
      }
      // The open field has taken in the rest of the text, so the following call returns end.
      if (!closed) {
        fields.push_back(std::move(field));
        return Result::rejected;
      }
      // Text between the closing quote and the field's end is a fault; keep it so that the
      // record still ends where a lenient reading would end it.
      while (pos_ < size && !ends_field(text_[pos_])) {
        faulty = true;
        field.push_back(text_[pos_++]);
      }
    } else {
      const std::size_t start = pos_;
      while (pos_ < size && !ends_field(text_[pos_])) ++pos_;
      field.assign(text_.substr(start, pos_ - start));
    }
    fields.push_back(std::move(field));
    if (pos_ >= size) break;
    if (text_[pos_] == delimiter_) {
      // The loop runs once more even at the end of the text, so "a," gives two fields, the second
      // empty.
      ++pos_;
      continue;
    }
    // "\r\n" is one line end.
    if (text_[pos_] == '\r' && pos_ + 1 < size && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    break;
  }
  return faulty ? Result::rejected : Result::record;
}

void CsvWriter::write_field(std::string_view text) {
  const std::string guarded = formula_guarded(text);
  const std::string_view field = guarded;
  const bool quoted = field.find_first_of(std::string_view("\"\r\n")) != std::string_view::npos ||
                      field.find(delimiter_) != std::string_view::npos;
  if (!quoted) {
    out_.append(field);
    return;
  }
  out_.push_back('"');
  for (char c : field) {
    if (c == '"') out_.push_back('"');
    out_.push_back(c);
  }
  out_.push_back('"');
}

void CsvWriter::write_record(const std::vector<std::string_view>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out_.push_back(delimiter_);
    write_field(fields[i]);
  }
  out_.push_back('\n');
}

std::string CsvWriter::finish() { return std::exchange(out_, {}); }

std::string formula_guarded(std::string_view text) {
  return needs_formula_guard(text) ? "'" + std::string(text) : std::string(text);
}

std::string_view without_formula_guard(std::string_view cell) {
  // "'=1" becomes "=1", but "'-5" stays whole, since a plain number gets no guard when written.
  return cell.starts_with('\'') && needs_formula_guard(cell.substr(1)) ? cell.substr(1) : cell;
}

std::string csv_field(std::string_view field) {
  const std::string guarded = formula_guarded(field);
  const std::string_view text = guarded;
  if (text.find_first_of(std::string_view(",\"\n")) == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace kestrune::core
