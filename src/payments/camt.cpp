#include "payments/camt.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/xml_text.hpp"

namespace kestrune::payments {

namespace {

std::string_view local_name(const char* qualified) {
  const char* start = qualified;
  const char* p = qualified;
  for (; *p; ++p) {
    if (*p == ':') start = p + 1;
  }
  return {start, std::size_t(p - start)};
}

bool named(pugi::xml_node n, std::string_view name) {
  return n.type() == pugi::node_element && local_name(n.name()) == name;
}

pugi::xml_node child(pugi::xml_node e, std::string_view name) {
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (named(c, name)) return c;
  }
  return {};
}

// The next node after `n` in document order that lies below `root`, or null.
pugi::xml_node next_in(pugi::xml_node root, pugi::xml_node n) {
  if (n.first_child()) return n.first_child();
  while (n && n != root) {
    if (n.next_sibling()) return n.next_sibling();
    n = n.parent();
  }
  return {};
}

// The first element named `name` in document order among `e` and everything below it.
pugi::xml_node descendant(pugi::xml_node e, std::string_view name) {
  for (pugi::xml_node n = e; n; n = next_in(e, n)) {
    if (named(n, name)) return n;
  }
  return {};
}

// The character data the content begins with (text and CDATA joined; a comment, element or
// processing instruction ends it), trimmed; empty when there is none.
std::optional<std::string> text_of(pugi::xml_node e) {
  if (!e) return std::nullopt;
  // Character data that opens an element is held as its value (parse_embed_pcdata: pretty-
  // printed statements have about half as many nodes then); what follows it stays children.
  std::string text = e.value();
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) break;
    text += c.value();
  }
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> attribute(pugi::xml_node e, std::string_view name) {
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    if (local_name(a.name()) == name) return std::string(a.value());
  }
  return std::nullopt;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the reference that starts at s[i] == '&', or 0 when it is none XML knows.
std::size_t reference_length(std::string_view s, std::size_t i) {
  for (std::string_view known : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    if (s.substr(i, known.size()) == known) return known.size();
  }
  std::size_t p = i + 1;
  if (p >= s.size() || s[p] != '#') return 0;
  ++p;
  const bool hex = p < s.size() && s[p] == 'x';
  if (hex) ++p;
  const std::size_t digits = p;
  std::uint32_t value = 0;
  for (; p < s.size() && s[p] != ';'; ++p) {
    const char c = s[p];
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = std::uint32_t(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = std::uint32_t(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = std::uint32_t(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + d;
    if (value > 0x10FFFF) return 0;
  }
  if (p >= s.size() || p == digits || !core::xml_char(value)) return 0;
  return p + 1 - i;
}

// What pugixml lets pass: character data outside the root element, and references to
// entities that are not defined (left in the text as written) or to characters XML forbids.
// Runs on a text pugixml has parsed, so its tags are known to be closed.
bool well_formed_beside_tree(std::string_view s) {
  std::size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  long depth = 0;
  auto skip_past = [&](std::string_view end, std::size_t from) {
    const std::size_t at = s.find(end, from);
    i = at == std::string_view::npos ? std::string_view::npos : at + end.size();
    return i != std::string_view::npos;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      const std::string_view at = s.substr(i);
      if (at.starts_with("<!--")) {
        if (!skip_past("-->", i + 4)) return false;
      } else if (at.starts_with("<![CDATA[")) {
        if (depth == 0 || !skip_past("]]>", i + 9)) return false;
      } else if (at.starts_with("<?")) {
        if (!skip_past("?>", i + 2)) return false;
      } else if (at.starts_with("<!")) {
        return false;  // a document type declaration
      } else if (at.starts_with("</")) {
        --depth;
        if (!skip_past(">", i + 2)) return false;
      } else {
        // A start tag; '>' may stand inside a quoted attribute value.
        std::size_t p = s.find('>', i + 1);
        if (p == std::string_view::npos) return false;
        const std::string_view tag = s.substr(i, p - i);
        if (tag.find('"') != std::string_view::npos || tag.find('\'') != std::string_view::npos) p = i + 1;
        char quote = 0;
        for (; p < s.size(); ++p) {
          const char t = s[p];
          if (quote) {
            if (t == quote) {
              quote = 0;
            } else if (t == '&') {
              const std::size_t n = reference_length(s, p);
              if (n == 0) return false;
              p += n - 1;
            }
          } else if (t == '"' || t == '\'') {
            quote = t;
          } else if (t == '>') {
            break;
          }
        }
        if (p >= s.size()) return false;
        if (s[p - 1] != '/') ++depth;
        i = p + 1;
      }
    } else if (c == '&') {
      const std::size_t n = reference_length(s, i);
      if (n == 0 || depth == 0) return false;
      i += n;
    } else if (depth > 0) {
      // Character data: only the next markup or reference matters.
      const std::size_t lt = s.find('<', i);
      const std::size_t end = lt == std::string_view::npos ? s.size() : lt;
      const std::size_t amp = s.substr(i, end - i).find('&');
      i = amp == std::string_view::npos ? end : i + amp;
    } else {
      if (!is_xml_space(c)) return false;
      ++i;
    }
  }
  return true;
}

std::optional<std::string> not_provided_is_none(std::optional<std::string> ref) {
  if (ref && is_not_provided(*ref)) return std::nullopt;
  return ref;
}

// A bank's reference of an entry, or none for the placeholders banks write where an entry
// has none ("NONREF", "NOTPROVIDED", "NONE"): many entries share those, and taken as
// references all but the first would be skipped as known.
std::optional<std::string> bank_reference(pugi::xml_node e) {
  auto ref = text_of(e);
  if (ref && (is_not_provided(*ref) || core::ascii_iequals(*ref, "nonref") || core::ascii_iequals(*ref, "none"))) {
    return std::nullopt;
  }
  return ref;
}

// The bank references of one statement's entries. Some banks give several entries of one
// statement the same reference; the first keeps it and the n-th becomes "ref#n", so that no
// entry is taken for another and a statement imported again gives the same references.
class BankReferences {
 public:
  std::string next(const std::string& ref) {
    unsigned& n = seen_[ref];  // entries with this reference so far, this one included
    ++n;
    std::string out = n == 1 ? ref : ref + '#' + std::to_string(n);
    // A reference the bank wrote as "ref#2" itself moves the numbering on.
    while (!issued_.insert(out).second) out = ref + '#' + std::to_string(++n);
    return out;
  }

 private:
  std::unordered_map<std::string, unsigned> seen_;  // reference -> entries with it so far
  std::unordered_set<std::string> issued_;
};

// The first element of each name an entry is read from (the descendant lookup's answer) and
// every "Ustrd" in document order; filled by the one walk over the document.
struct EntryParts {
  enum Name { Amt, CdtrRefInf, EndToEndId, Dbtr, DbtrAcct, Cdtr, CdtrAcct, AcctSvcrRef, Count };
  static constexpr std::string_view kNames[Count] = {"Amt",      "CdtrRefInf", "EndToEndId", "Dbtr",
                                                     "DbtrAcct", "Cdtr",       "CdtrAcct",   "AcctSvcrRef"};
  pugi::xml_node ntry;
  pugi::xml_node first[Count];
  std::vector<pugi::xml_node> ustrd;

  void see(pugi::xml_node n, std::string_view name) {
    if (name == "Ustrd") {
      ustrd.push_back(n);
      return;
    }
    for (int k = 0; k < Count; ++k) {
      if (!first[k] && name == kNames[k]) first[k] = n;
    }
  }
};

// The date of the child `name` of `element` (such as "BookgDt"): its child "Dt", or when it
// has none its child "DtTm", read as "%Y-%m-%d" from the first 10 bytes of a longer text
// (the time and zone are ignored). Empty when any part is missing or unreadable.
std::optional<std::chrono::year_month_day> element_date(pugi::xml_node element, std::string_view name) {
  const pugi::xml_node holder = child(element, name);
  if (!holder) return std::nullopt;
  pugi::xml_node date = child(holder, "Dt");
  if (!date) date = child(holder, "DtTm");
  auto text = text_of(date);
  if (!text) return std::nullopt;
  std::string_view day = *text;
  // Only cut where a character begins; a continuation byte at the cut leaves the text whole.
  if (day.size() >= 11 && (static_cast<unsigned char>(day[10]) & 0xC0) != 0x80) day = day.substr(0, 10);
  return core::parse_date(day);
}

std::optional<StatementEntry> read_entry(const EntryParts& parts, StatementKeys& keys, BankReferences& refs) {
  const pugi::xml_node ntry = parts.ntry;
  pugi::xml_node amt = child(ntry, "Amt");
  if (!amt) amt = parts.first[EntryParts::Amt];
  if (!amt) return std::nullopt;
  const auto amount_text = text_of(amt);
  if (!amount_text) return std::nullopt;
  auto amount = parse_amount_text(*amount_text);
  if (!amount) return std::nullopt;
  const bool debit = text_of(child(ntry, "CdtDbtInd")) == "DBIT";
  if (debit) *amount = -*amount;

  auto booked_on = element_date(ntry, "BookgDt");
  if (!booked_on) booked_on = element_date(ntry, "ValDt");
  if (!booked_on) return std::nullopt;

  StatementEntry e;
  e.booked_on = *booked_on;
  e.amount = *amount;
  e.currency = attribute(amt, "Ccy").value_or("EUR");

  for (pugi::xml_node u : parts.ustrd) {
    if (auto t = text_of(u)) {
      if (!e.description.empty()) e.description += ' ';
      e.description += *t;
    }
  }

  const pugi::xml_node ref_info = parts.first[EntryParts::CdtrRefInf];
  if (auto ref = ref_info ? text_of(descendant(ref_info, "Ref")) : std::nullopt) {
    e.structured_ref = not_provided_is_none(std::move(ref));
  } else {
    e.structured_ref = not_provided_is_none(text_of(parts.first[EntryParts::EndToEndId]));
  }

  // The other party: the debtor pays us on a credit, the creditor is paid on a debit.
  const pugi::xml_node party = parts.first[debit ? EntryParts::Cdtr : EntryParts::Dbtr];
  if (party) e.counterparty_name = text_of(descendant(party, "Nm"));
  const pugi::xml_node account = parts.first[debit ? EntryParts::CdtrAcct : EntryParts::DbtrAcct];
  if (account) e.counterparty_iban = text_of(descendant(account, "IBAN"));

  if (auto ref = bank_reference(child(ntry, "NtryRef"))) {
    e.bank_ref = refs.next(*ref);
  } else if (auto svc = bank_reference(parts.first[EntryParts::AcctSvcrRef])) {
    e.bank_ref = refs.next(*svc);
  } else {
    e.bank_ref = keys.next(e.booked_on, e.amount, e.description);
  }
  return e;
}

}  // namespace

StatementRead parse_camt(std::string_view text) {
  constexpr unsigned kFlags = pugi::parse_default | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                              pugi::parse_declaration | pugi::parse_ws_pcdata | pugi::parse_embed_pcdata;
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8)) return StatementRead::malformed();

  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return StatementRead::malformed();
    if (n.type() == pugi::node_element) ++roots;
  }
  if (roots != 1 || !well_formed_beside_tree(text)) return StatementRead::malformed();

  // One walk in document order. An entry sees every element below it; entries inside entries
  // are read too, each in its place.
  std::vector<EntryParts> entries;
  std::vector<std::size_t> open;  // entries whose element the walk is inside
  pugi::xml_node first_account;
  bool any_statement = false;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node n = root; n;) {
    if (n.type() == pugi::node_element) {
      const std::string_view name = local_name(n.name());
      for (std::size_t i : open) entries[i].see(n, name);
      if (name == "Ntry") {
        open.push_back(entries.size());
        entries.push_back({});
        entries.back().ntry = n;
      } else if (name == "Stmt") {
        any_statement = true;
      } else if (name == "Acct" && !first_account) {
        first_account = n;
      }
    }
    if (pugi::xml_node below = n.first_child()) {
      n = below;
      continue;
    }
    // Leave n and every ancestor that has no next sibling.
    for (;;) {
      if (!open.empty() && entries[open.back()].ntry == n) open.pop_back();
      if (n == root) {
        n = {};
        break;
      }
      if (pugi::xml_node next = n.next_sibling()) {
        n = next;
        break;
      }
      n = n.parent();
    }
  }
  if (entries.empty() && !any_statement) return StatementRead::malformed();

  ParsedStatement out;
  if (first_account) out.account_iban = text_of(descendant(first_account, "IBAN"));
  StatementKeys keys(out.account_iban.value_or(""));
  // A readable entry takes some 60 bytes, so a text of empty "Ntry" elements reserves no more
  // than real entries could fill.
  keys.reserve(std::min(entries.size(), text.size() / 60));
  out.entries.reserve(std::min(entries.size(), text.size() / 60));
  BankReferences refs;
  for (const EntryParts& parts : entries) {
    if (auto e = read_entry(parts, keys, refs)) out.entries.push_back(std::move(*e));
  }
  return StatementRead::of(std::move(out));
}

}  // namespace kestrune::payments
