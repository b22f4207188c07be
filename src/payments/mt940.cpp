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
  std::string value;  // continuation lines joined with "\n"
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// Splits at line feeds; each line loses its trailing carriage returns. A final line feed
// does not start another line.
std::vector<Tag> read_tags(std::string_view text) {
  std::vector<Tag> tags;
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
      tags.push_back({line.substr(1, cut - 1), std::string(line.substr(cut + 1))});
    } else if (!tags.empty()) {
      // Lines before the first tag (message headers) are dropped.
      tags.back().value += '\n';
      tags.back().value += line;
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

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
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
  std::string joined;
  joined.reserve(value.size());
  for (char c : value) {
    if (c != '\n') joined += c;
  }

  // Structured keys: a piece of at most six letters A-Z followed by another piece.
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  const std::string_view text = joined;
  if (core::trim_white_space_start(text).starts_with('/')) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('/', pos);
      if (end == std::string_view::npos) end = text.size();
      if (end > pos) pieces.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    for (std::size_t i = 0; i + 1 < pieces.size();) {
      const std::string_view key = pieces[i];
      bool is_key = key.size() <= 6;
      for (char c : key) is_key = is_key && is_upper(c);
      if (!is_key) {
        ++i;
        continue;
      }
      const std::string_view val = core::trim_white_space(pieces[i + 1]);
      bool replaced = false;
      for (auto& [k, v] : keys) {
        if (k == key) {
          v = val;
          replaced = true;
        }
      }
      if (!replaced) keys.emplace_back(key, val);
      i += 2;
    }
  }
  auto key = [&](std::string_view k) -> std::optional<std::string_view> {
    for (const auto& [name, v] : keys) {
      if (name == k) return v;
    }
    return std::nullopt;
  };

  Details d;
  if (auto remi = key("REMI")) {
    d.description = std::string(*remi);
  } else {
    std::string flat(value);
    for (char& c : flat) {
      if (c == '\n') c = ' ';
    }
    d.description = std::string(core::trim_white_space(flat));
  }
  if (auto name = key("NAME")) d.name = non_empty(*name);
  if (auto iban = key("IBAN")) d.iban = non_empty(*iban);
  if (auto eref = key("EREF"); eref && !equals_ignoring_ascii_case(*eref, "NOTPROVIDED")) {
    d.reference = non_empty(*eref);
  }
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
    const std::string_view account = core::trim_white_space(account_tag->value);
    if (!account.empty()) out.account_iban = std::string(account);
  }
  StatementKeys keys(out.account_iban.value_or(""));

  auto emit_plain = [&](const Transaction& t) { out.entries.push_back(keys.plain(t.booked_on, t.amount)); };

  std::optional<Transaction> pending;
  for (const Tag& tag : tags) {
    if (tag.name.starts_with("61")) {
      if (pending) emit_plain(*pending);
      pending = read_transaction(tag.value);
    } else if (tag.name == "86" && pending) {
      Details d = read_details(tag.value);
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
