#include "payments/mt940.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace kestrune::payments {

namespace {

namespace chr = std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// The tags of a text one after the other, each with its continuation lines. Lines end at
// line feeds and lose their trailing carriage returns; a final line feed starts no line. A
// value with continuation lines is built in a buffer that the next tag reuses.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {
    // Lines before the first tag (message headers) are dropped.
    while (pos_ < text_.size() && !tag_at(pos_)) next_line();
  }

  struct Tag {
    std::string_view name;
    std::string_view value;  // valid until the next call
  };

  std::optional<Tag> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::string_view line = next_line();
    const std::size_t cut = line[3] == ':' ? 3 : 4;  // tag_at checked the line
    Tag tag{line.substr(1, cut - 1), line.substr(cut + 1)};
    if (pos_ < text_.size() && !tag_at(pos_)) {
      joined_.assign(tag.value);
      while (pos_ < text_.size() && !tag_at(pos_)) {
        joined_ += '\n';
        joined_ += next_line();
      }
      tag.value = joined_;
    }
    return tag;
  }

 private:
  std::string_view line_at(std::size_t pos, std::size_t* after) const {
    std::size_t end = text_.find('\n', pos);
    if (end == std::string_view::npos) end = text_.size();
    *after = end + 1;
    std::string_view line = text_.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string_view next_line() { return line_at(pos_, &pos_); }

  // A tag line: ":", a field tag of MT940 or MT942, ":". Any other line, one that begins with
  // ":" included, continues the field before it: ING wraps a time such as 00:00:00 onto a
  // line of its own (":00:00/"), and that text belongs to the payment's details.
  bool tag_at(std::size_t pos) const {
    std::size_t after = 0;
    const std::string_view line = line_at(pos, &after);
    if (line.size() < 4 || line[0] != ':') return false;
    const std::size_t cut = line[3] == ':' ? 3 : 4;
    if (cut == 4 && (line.size() < 5 || line[4] != ':')) return false;
    return is_field_tag(line.substr(1, cut - 1));
  }

  static bool is_field_tag(std::string_view tag) {
    static constexpr std::array<std::string_view, 19> kTags = {"13",  "13D", "20",  "21",  "25", "25P", "28",
                                                               "28C", "34F", "60F", "60M", "61", "62F", "62M",
                                                               "64",  "65",  "86",  "90C", "90D"};
    return std::find(kTags.begin(), kTags.end(), tag) != kTags.end();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string joined_;
};

// Two bytes of a date read as a whole number would be: digits with an optional leading "+".
std::optional<unsigned> read_number(std::string_view s) {
  const auto n = core::parse_unsigned_up_to(s, 99);
  if (!n) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// The entry date MMDD lies in the value date's year or the one before or after: banks book
// around the turn of the year. The valid date nearest the value date wins, the value date's
// own year on a tie; with none valid, the value date.
chr::year_month_day entry_date(chr::year_month_day value, unsigned month, unsigned day) {
  const chr::sys_days from{value};
  std::optional<chr::year_month_day> best;
  chr::days best_gap{};
  for (int shift : {0, -1, 1}) {
    const chr::year_month_day d{value.year() + chr::years{shift}, chr::month{month}, chr::day{day}};
    if (!d.ok()) continue;
    const chr::days gap = chr::abs(chr::sys_days{d} - from);
    if (!best || gap < best_gap) {
      best = d;
      best_gap = gap;
    }
  }
  return best.value_or(value);
}

struct Transaction {
  chr::year_month_day booked_on;
  core::Decimal amount;
};

// The :61: value: YYMMDD, optional entry date MMDD, mark (C, D, RC, RD), optional funds
// code letter, amount with a decimal comma; the rest is not read. Every check comes before
// the bytes it checks are used.
std::optional<Transaction> read_transaction(std::string_view v) {
  if (v.size() <= 6) return std::nullopt;
  const auto yy = read_number(v.substr(0, 2));
  const auto mm = read_number(v.substr(2, 2));
  const auto dd = read_number(v.substr(4, 2));
  if (!yy || !mm || !dd || *mm > 12 || *dd > 31) return std::nullopt;
  const chr::year_month_day value{chr::year{2000 + int(*yy)}, chr::month{*mm}, chr::day{*dd}};
  if (!value.ok()) return std::nullopt;

  std::size_t p = 6;
  chr::year_month_day booked = value;
  if (v.size() - p >= 4 && is_digit(v[p]) && is_digit(v[p + 1]) && is_digit(v[p + 2]) && is_digit(v[p + 3])) {
    if (v.size() == p + 4) return std::nullopt;
    const unsigned em = unsigned(v[p] - '0') * 10 + unsigned(v[p + 1] - '0');
    const unsigned ed = unsigned(v[p + 2] - '0') * 10 + unsigned(v[p + 3] - '0');
    booked = entry_date(value, em, ed);
    p += 4;
  }

  bool debit = false;
  if (v[p] == 'C' || v[p] == 'D') {
    debit = v[p] == 'D';
    p += 1;
  } else if (v[p] == 'R' && p + 1 < v.size() && (v[p + 1] == 'C' || v[p + 1] == 'D')) {
    debit = v[p + 1] == 'C';  // reversing a credit takes the money back out
    p += 2;
  } else {
    return std::nullopt;
  }
  if (p < v.size() && is_letter(v[p])) ++p;  // funds code

  std::string run;
  for (; p < v.size() && (is_digit(v[p]) || v[p] == ',' || v[p] == '.'); ++p) run += v[p] == ',' ? '.' : v[p];
  auto amount = parse_amount_text(run);
  if (!amount) return std::nullopt;
  return Transaction{booked, debit ? -*amount : *amount};
}

constexpr std::string_view kDefaultCurrency = "EUR";

// The currency of an opening balance (:60F:, :60M:): mark, YYMMDD, then three letters; "EUR"
// when those are no letters. A text of several statements gives each line the currency of
// the last opening balance before it.
std::string_view balance_currency(std::string_view value) {
  if (value.size() < 10 || !is_letter(value[7]) || !is_letter(value[8]) || !is_letter(value[9])) {
    return kDefaultCurrency;
  }
  return value.substr(7, 3);
}

// Whether the text is an IBAN whose check digits hold (ISO 13616: the first four characters
// moved to the end, letters as 10..35, the number modulo 97 is 1).
bool is_checked_iban(std::string_view text) {
  if (text.size() < 15 || text.size() > 34 || !is_upper(text[0]) || !is_upper(text[1]) || !is_digit(text[2]) ||
      !is_digit(text[3])) {
    return false;
  }
  unsigned remainder = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[(i + 4) % text.size()];
    if (is_digit(c)) {
      remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else if (is_upper(c)) {
      remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return remainder == 1;
}

// The account of a :25: value without the currency code that banks write behind it, glued to
// a last digit or after a blank ("NL54INGB0001234500EUR", "NL34RABO0142623393 EUR"). Some
// countries' IBANs end in letters of their own (Mauritius: "...000MUR"): a glued code stays
// when the account is an IBAN with it and not without it.
std::string_view without_currency(std::string_view account) {
  const std::size_t n = account.size();
  if (n < 5 || !is_upper(account[n - 1]) || !is_upper(account[n - 2]) || !is_upper(account[n - 3])) return account;
  const std::string_view before = core::trim_white_space(account.substr(0, n - 3));
  if (before.empty() || (before.size() == n - 3 && !is_digit(before.back()))) return account;
  if (before.size() == n - 3 && is_checked_iban(account) && !is_checked_iban(before)) return account;
  return before;
}

struct Details {
  std::string description;
  std::optional<std::string> name, iban, reference;
  // The description the line's synthetic reference is hashed over (see reference_description).
  std::string reference_description;
};

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The details with line feeds as spaces, trimmed: the description of unstructured details,
// and of structured ones without a payment text.
std::string flat_details(std::string_view value) {
  std::string flat(value);
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  return std::string(core::trim_white_space(flat));
}

// The description as earlier versions read it: the details cut at every "/", a piece of at
// most six letters A-Z taken as a key with the next piece as its value, and the value under
// "REMI" as the description (else the flat details). Their synthetic references were hashed
// over this text, so it stays the hash input: a statement imported before this reading gives
// the same references and is not stored twice. A key directly followed by "//" has an empty
// value, so the piece after it is read as the next key; other empty pieces are skipped.
std::string reference_description(std::string_view text, std::string_view value) {
  if (!core::trim_white_space_start(text).starts_with('/')) return flat_details(value);
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  const auto is_key = [](std::string_view piece) {
    bool key = !piece.empty() && piece.size() <= 6;
    for (char c : piece) key = key && is_upper(c);
    return key;
  };
  const auto next_non_empty = [&](std::size_t from) {
    while (from < pieces.size() && pieces[from].empty()) ++from;
    return from;
  };
  std::optional<std::string_view> remi;
  for (std::size_t i = next_non_empty(0); i < pieces.size();) {
    if (!is_key(pieces[i])) {
      i = next_non_empty(i + 1);
      continue;
    }
    const std::size_t value_at = i + 1;
    if (value_at >= pieces.size()) break;
    if (pieces[i] == "REMI") remi = core::trim_white_space(pieces[value_at]);
    i = next_non_empty(value_at + 1);
  }
  return remi ? std::string(*remi) : flat_details(value);
}

// Sub-field codes of structured details: the ones read here and the others Dutch banks write.
// A value runs up to the next "/" that begins one of them followed by "/", so a payment text
// keeps its own slashes ("Factuur 2024/001", "t/m").
constexpr std::array<std::string_view, 23> kCodes = {
    "TRTP", "EREF", "MARF", "CSID", "CNTP", "BENM", "ORDP", "NAME", "IBAN",    "BIC",       "ADDR", "REMI",
    "PURP", "ULTC", "ULTD", "ISDT", "RTRN", "CODE", "SVCL", "BUSP", "CDTRREF", "CDTRREFTP", "ISSR"};

// The code `text` begins with when "/" follows it, else empty.
std::string_view code_at(std::string_view text) {
  if (text.empty() || !is_upper(text[0])) return {};
  for (std::string_view code : kCodes) {
    if (text.size() > code.size() && text.starts_with(code) && text[code.size()] == '/') return code;
  }
  return {};
}

// A sub-field value, trimmed; a "/" at its end closes it (ING ends every value so, and the
// next code follows as "//CNTP/").
std::string_view field_value(std::string_view raw) {
  std::string_view v = core::trim_white_space(raw);
  if (v.ends_with('/')) v.remove_suffix(1);
  return core::trim_white_space(v);
}

// The values of the codes read, the last one where a code stands twice; an absent value means
// the code does not occur.
struct Fields {
  std::optional<std::string_view> eref, name, iban, remi, cntp;
};

Fields read_fields(std::string_view text) {
  Fields f;
  std::optional<std::string_view> other;
  std::optional<std::string_view>* open = nullptr;
  std::size_t start = 0;
  const auto slot = [&](std::string_view code) {
    if (code == "EREF") return &f.eref;
    if (code == "NAME") return &f.name;
    if (code == "IBAN") return &f.iban;
    if (code == "REMI") return &f.remi;
    if (code == "CNTP") return &f.cntp;
    return &other;
  };
  for (std::size_t i = text.find('/'); i != std::string_view::npos; i = text.find('/', i + 1)) {
    const std::string_view code = code_at(text.substr(i + 1));
    if (code.empty()) continue;
    if (open) *open = field_value(text.substr(start, i - start));
    open = slot(code);
    start = i + code.size() + 2;
    // The "/" that closes the code is no beginning of the next one; the one after it may be
    // ("/BENM//NAME/": an empty value).
    i = start - 1;
  }
  if (open) *open = field_value(text.substr(std::min(start, text.size())));
  return f;
}

// The :86: value. Banks break these lines in the middle of words, so the structured form
// reads the lines glued without a space.
Details read_details(std::string_view value) {
  std::string glued;
  std::string_view text = value;
  if (value.find('\n') != std::string_view::npos) {
    glued.reserve(value.size());
    for (char c : value) {
      if (c != '\n') glued += c;
    }
    text = glued;
  }

  Details d;
  d.reference_description = reference_description(text, value);
  if (!core::trim_white_space_start(text).starts_with('/')) {
    d.description = d.reference_description;  // unstructured: both readings are the flat text
    return d;
  }

  const Fields f = read_fields(text);
  std::optional<std::string_view> payment_reference;
  if (f.remi) {
    // ING's payment text: "USTD//" before free text, "STRD/CUR/" before a payment reference.
    std::string_view remi = *f.remi;
    if (remi.starts_with("USTD//")) {
      remi = core::trim_white_space(remi.substr(6));
    } else if (remi.starts_with("STRD/CUR/")) {
      remi = core::trim_white_space(remi.substr(9));
      payment_reference = remi;
    }
    d.description = std::string(remi);
  } else {
    d.description = flat_details(value);
  }
  if (f.name) d.name = non_empty(*f.name);
  if (f.iban) d.iban = non_empty(*f.iban);
  if (!f.name && !f.iban && f.cntp) {
    // ING's counterparty: account/BIC/name/city.
    std::array<std::string_view, 3> parts;
    std::string_view rest = *f.cntp;
    for (std::size_t k = 0; k < parts.size() && !rest.empty(); ++k) {
      const std::size_t cut = rest.find('/');
      parts[k] = core::trim_white_space(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    d.iban = non_empty(parts[0]);
    d.name = non_empty(parts[2]);
  }
  for (const auto& ref : {f.eref, payment_reference}) {
    if (ref && !ref->empty() && !is_not_provided(*ref)) {
      d.reference = std::string(*ref);
      break;
    }
  }
  return d;
}

}  // namespace

StatementRead parse_mt940(std::string_view text) {
  // A first pass for what the walk needs up front: is there a transaction, and the account.
  std::size_t transactions = 0;
  bool account_seen = false;
  std::string account;  // the :25: value as written, trimmed
  TagReader scan(text);
  while (auto tag = scan.next()) {
    if (tag->name == "61") ++transactions;
    if (!account_seen && tag->name == "25") {
      account_seen = true;
      account = core::trim_white_space(tag->value);
    }
  }
  if (transactions == 0) return StatementRead::malformed();
  ParsedStatement out;
  if (!account.empty()) out.account_iban = std::string(without_currency(account));
  // A readable line takes at least 13 bytes (":61:240115C1" and its line end), so a text of
  // tags that do not read reserves no more than real lines could fill.
  out.entries.reserve(std::min(transactions, text.size() / 13));

  // References are hashed over the account as written, currency and all: references stored
  // before the account was read without it must come out the same.
  StatementKeys keys(account);
  keys.reserve(out.entries.capacity());

  // Copies: a value with continuation lines lives in a buffer the next tag reuses.
  std::string currency(kDefaultCurrency);
  std::string pending_currency;  // the currency when the pending line was read
  auto emit_plain = [&](const Transaction& t) {
    out.entries.push_back(keys.plain(t.booked_on, t.amount));
    out.entries.back().currency = pending_currency;
  };

  std::optional<Transaction> pending;
  TagReader tags(text);
  while (auto tag = tags.next()) {
    if (tag->name == "61") {
      if (pending) emit_plain(*pending);
      pending = read_transaction(tag->value);
      pending_currency = currency;
    } else if (tag->name == "86" && pending) {
      Details d = read_details(tag->value);
      StatementEntry e;
      e.booked_on = pending->booked_on;
      e.amount = pending->amount;
      e.currency = pending_currency;
      e.bank_ref = keys.next(e.booked_on, e.amount, d.reference_description);
      e.description = std::move(d.description);
      e.counterparty_name = std::move(d.name);
      e.counterparty_iban = std::move(d.iban);
      e.structured_ref = std::move(d.reference);
      out.entries.push_back(std::move(e));
      pending.reset();
    } else if (tag->name == "60F" || tag->name == "60M") {
      currency = balance_currency(tag->value);
    }
  }
  if (pending) emit_plain(*pending);
  return StatementRead::of(std::move(out));
}

}  // namespace kestrune::payments
