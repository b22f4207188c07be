#include "payments/mt940.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace kestrune::payments {

namespace {

namespace chr = std::chrono;

struct Tag {
  std::string_view name;
  std::string_view first;  // the value on the tag's own line
  std::string joined;      // with its continuation lines, each after a "\n"; most tags have none
  bool continued = false;

  std::string_view value() const { return continued ? std::string_view(joined) : first; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// Splits at line feeds; each line loses its trailing carriage returns. A final line feed
// does not start another line.
std::vector<Tag> read_tags(std::string_view text) {
  std::vector<Tag> tags;
  tags.reserve(text.size() / 32);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t cut = 0;  // position of the tag's closing ':'
    if (line.size() >= 4 && line[0] == ':') {
      if (line[3] == ':') {
        cut = 3;
      } else if (line.size() > 4 && line[4] == ':') {
        cut = 4;
      }
    }
    if (cut != 0 && is_digit(line[1])) {
      tags.push_back({line.substr(1, cut - 1), line.substr(cut + 1), {}, false});
    } else if (!tags.empty()) {
      // Lines before the first tag (message headers) are dropped.
      Tag& last = tags.back();
      if (!last.continued) last.joined = last.first;
      last.continued = true;
      last.joined += '\n';
      last.joined += line;
    }
  }
  return tags;
}

// Digits with an optional leading "+", as a whole-number read takes them.
std::optional<unsigned> read_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + unsigned(c - '0');
  }
  return n;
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

struct Details {
  std::string description;
  std::optional<std::string> name, iban, reference;
};

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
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

  // Structured keys: a piece of at most six letters A-Z followed by another piece, which is
  // its value; a later key replaces an earlier one. Only four keys are used.
  constexpr std::array<std::string_view, 4> kUsed = {"REMI", "NAME", "IBAN", "EREF"};
  std::array<std::optional<std::string_view>, 4> found;
  if (core::trim_white_space_start(text).starts_with('/')) {
    std::size_t pos = 0;
    auto next_piece = [&]() -> std::optional<std::string_view> {
      while (pos < text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (!piece.empty()) return piece;
      }
      return std::nullopt;
    };
    auto current = next_piece();
    while (current) {
      const auto following = next_piece();
      if (!following) break;
      bool is_key = current->size() <= 6;
      for (char c : *current) is_key = is_key && is_upper(c);
      if (!is_key) {
        current = following;
        continue;
      }
      for (std::size_t k = 0; k < kUsed.size(); ++k) {
        if (*current == kUsed[k]) found[k] = core::trim_white_space(*following);
      }
      current = next_piece();
    }
  }
  const auto& [remi, name, iban, eref] = found;

  Details d;
  if (remi) {
    d.description = std::string(*remi);
  } else {
    std::string flat(value);
    for (char& c : flat) {
      if (c == '\n') c = ' ';
    }
    d.description = std::string(core::trim_white_space(flat));
  }
  if (name) d.name = non_empty(*name);
  if (iban) d.iban = non_empty(*iban);
  if (eref && !is_not_provided(*eref)) d.reference = non_empty(*eref);
  return d;
}

}  // namespace

StatementRead parse_mt940(std::string_view text) {
  const std::vector<Tag> tags = read_tags(text);
  bool any_transaction = false;
  const Tag* account_tag = nullptr;
  for (const Tag& t : tags) {
    any_transaction = any_transaction || t.name.starts_with("61");
    if (!account_tag && t.name == "25") account_tag = &t;
  }
  if (!any_transaction) return StatementRead::malformed();

  ParsedStatement out;
  if (account_tag) {
    const std::string_view account = core::trim_white_space(account_tag->value());
    if (!account.empty()) out.account_iban = std::string(account);
  }
  StatementKeys keys(out.account_iban.value_or(""));

  auto emit_plain = [&](const Transaction& t) { out.entries.push_back(keys.plain(t.booked_on, t.amount)); };

  std::optional<Transaction> pending;
  for (const Tag& tag : tags) {
    if (tag.name.starts_with("61")) {
      if (pending) emit_plain(*pending);
      pending = read_transaction(tag.value());
    } else if (tag.name == "86" && pending) {
      Details d = read_details(tag.value());
      StatementEntry e;
      e.booked_on = pending->booked_on;
      e.amount = pending->amount;
      e.bank_ref = keys.next(e.booked_on, e.amount, d.description);
      e.description = std::move(d.description);
      e.counterparty_name = std::move(d.name);
      e.counterparty_iban = std::move(d.iban);
      e.structured_ref = std::move(d.reference);
      out.entries.push_back(std::move(e));
      pending.reset();
    }
  }
  if (pending) emit_plain(*pending);
  return StatementRead::of(std::move(out));
}

}  // namespace kestrune::payments
