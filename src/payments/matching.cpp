/*
 * Scores open invoices against one received bank line by comparing normalised text and amounts.
 * Building a MatchTargets prepares the invoice side; match_bank_entry prepares the line's side
 * with the same helpers and walks invoices and keys by a shared index. Number and IBAN keys hold
 * only letters and digits, while names keep their inner spaces and punctuation, so both sides of a
 * comparison must go through the same helper.
 */
#include "payments/matching.hpp"

#include <algorithm>
#include <stdexcept>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace kestrune::payments {

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing into `out`, with a fast path: most names are ASCII, and the
// whole list of open invoices is keyed again for every line.
void lower_into(std::string& out, std::string_view s) {
  if (!is_ascii(s)) {
    out = core::lower_case(s);
    return;
  }
  out.assign(s);
  for (char& c : out) c = core::ascii_lower(c);
}

// The alphabetic property does not cover digits, nor signs such as a superscript two, so the three
// number categories are tested as well.
bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// |a - b| <= 0.02. A difference too large for the decimal type is certainly not close.
bool within_two_cents(const core::Decimal& a, const core::Decimal& b) {
  static const core::Decimal kTwoCents = core::Decimal::from_parts(2, 2);
  try {
    return (a - b).abs() <= kTwoCents;
  } catch (const std::overflow_error&) {
    return false;
  }
}

// match_text_key into `key`, whose room is kept from one invoice to the next.
void key_into(std::string& key, std::string_view text) {
  key.clear();
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const char ascii = text[std::size_t(i)];
    if (static_cast<unsigned char>(ascii) < 0x80) {
      ++i;
      const char lower = core::ascii_lower(ascii);
      if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) key += lower;
      continue;
    }
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past the character; ill-formed UTF-8 gives a negative c, so those bytes are dropped
    // and the loop goes on.
    U8_NEXT(s, i, length, c);
    // Each character alone: a final sigma in a key is no word's end.
    if (c >= 0 && is_letter_or_digit(c))
      key += core::lower_case(text.substr(std::size_t(start), std::size_t(i - start)));
  }
}

}  // namespace

std::string match_text_key(std::string_view text) {
  std::string key;
  key_into(key, text);
  return key;
}

// Adds exactly one Keys per invoice, in order: keys_[i] must belong to invoices_[i].
MatchTargets::MatchTargets(std::span<const OpenInvoice> invoices) : invoices_(invoices) {
  keys_.reserve(invoices.size());
  for (const OpenInvoice& inv : invoices) {
    Keys keys;
    key_into(keys.number, inv.number);
    // An IBAN text without letters or digits leaves a key that is present but empty, which
    // matching has to rule out.
    if (inv.relation_iban) key_into(keys.iban.emplace(), *inv.relation_iban);
    if (inv.relation_name) lower_into(keys.name.emplace(), core::trim_white_space(*inv.relation_name));
    keys_.push_back(std::move(keys));
  }
}

std::vector<MatchSuggestion> match_bank_entry(const StatementEntry& entry, std::span<const OpenInvoice> invoices) {
  return match_bank_entry(entry, MatchTargets(invoices));
}

std::vector<MatchSuggestion> match_bank_entry(const StatementEntry& entry, const MatchTargets& targets) {
  std::vector<MatchSuggestion> out;
  if (!entry.amount.is_positive()) return out;  // only money received is matched

  // Separators vanish on both sides, so "inv 2024 001" in the text still contains the key of
  // "INV-2024/001".
  std::string remittance = match_text_key(entry.description);
  if (entry.structured_ref) remittance += match_text_key(*entry.structured_ref);
  std::string payer_iban, payer_name;
  if (entry.counterparty_iban) key_into(payer_iban, *entry.counterparty_iban);
  if (entry.counterparty_name) lower_into(payer_name, *entry.counterparty_name);

  for (std::size_t i = 0; i < targets.invoices_.size(); ++i) {
    const OpenInvoice& inv = targets.invoices_[i];
    const MatchTargets::Keys& keys = targets.keys_[i];
    unsigned score = 0;
    std::vector<std::string> reasons;
    // An empty key would be found in every text, hence the check before the search.
    if (!keys.number.empty() && remittance.find(keys.number) != std::string::npos) {
      score = 60;
      reasons.emplace_back("invoice_number");
    }
    if (inv.outstanding == entry.amount) {
      score += 30;
      reasons.emplace_back("amount_exact");
    } else if (within_two_cents(inv.outstanding, entry.amount)) {
      score += 18;
      reasons.emplace_back("amount_close");
    }
    // Two empty keys would compare equal, so an empty one never counts as a match.
    if (keys.iban && entry.counterparty_iban && !keys.iban->empty() && *keys.iban == payer_iban) {
      score += 20;
      reasons.emplace_back("iban");
    }
    // The length is in bytes; it keeps empty and very short names from matching inside longer
    // ones.
    if (keys.name && entry.counterparty_name && keys.name->size() >= 3 &&
        payer_name.find(*keys.name) != std::string::npos) {
      score += 10;
      reasons.emplace_back("name");
    }
    // IBAN and name together just reach 30, as does an exact amount alone; a close amount with the
    // name gives 28 and is dropped.
    if (score < 30) continue;
    // All four signs add up to 60 + 30 + 20 + 10 = 120, which is stored as 100.
    out.push_back({inv.invoice_id, inv.number, std::min(score, 100u), std::move(reasons)});
  }
  // Sorting sees the capped scores, so sums of 120 and 110 tie at 100 and stay in invoice order.
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchSuggestion& a, const MatchSuggestion& b) { return a.score > b.score; });
  return out;
}

}  // namespace kestrune::payments
