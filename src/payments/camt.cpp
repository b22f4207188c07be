#include "payments/camt.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/time.hpp"

namespace kestrune::payments {

namespace {

std::string_view local_name(const char* qualified) {
  const std::string_view name = qualified;
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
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
  std::string text;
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

bool is_not_provided(std::string_view s) {
  constexpr std::string_view kWord = "notprovided";
  if (s.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
    if (c != kWord[i]) return false;
  }
  return true;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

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
  if (p >= s.size() || p == digits || !is_xml_char(value)) return 0;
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
        std::size_t p = i + 1;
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
    } else {
      if (depth == 0 && !is_xml_space(c)) return false;
      ++i;
    }
  }
  return true;
}

std::optional<std::string> not_provided_is_none(std::optional<std::string> ref) {
  if (ref && is_not_provided(*ref)) return std::nullopt;
  return ref;
}

std::optional<StatementEntry> read_entry(pugi::xml_node ntry, StatementKeys& keys) {
  pugi::xml_node amt = child(ntry, "Amt");
  if (!amt) amt = descendant(ntry, "Amt");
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

  for (pugi::xml_node n = ntry; n; n = next_in(ntry, n)) {
    if (!named(n, "Ustrd")) continue;
    if (auto t = text_of(n)) {
      if (!e.description.empty()) e.description += ' ';
      e.description += *t;
    }
  }

  if (pugi::xml_node ref_info = descendant(ntry, "CdtrRefInf"); ref_info && text_of(descendant(ref_info, "Ref"))) {
    e.structured_ref = not_provided_is_none(text_of(descendant(ref_info, "Ref")));
  } else {
    e.structured_ref = not_provided_is_none(text_of(descendant(ntry, "EndToEndId")));
  }

  // The other party: the debtor pays us on a credit, the creditor is paid on a debit.
  const pugi::xml_node party = descendant(ntry, debit ? "Cdtr" : "Dbtr");
  if (party) e.counterparty_name = text_of(descendant(party, "Nm"));
  const pugi::xml_node account = descendant(ntry, debit ? "CdtrAcct" : "DbtrAcct");
  if (account) e.counterparty_iban = text_of(descendant(account, "IBAN"));

  if (auto ref = text_of(child(ntry, "NtryRef"))) {
    e.bank_ref = std::move(*ref);
  } else if (auto svc = text_of(descendant(ntry, "AcctSvcrRef"))) {
    e.bank_ref = std::move(*svc);
  } else {
    e.bank_ref = keys.next(e.booked_on, e.amount, e.description);
  }
  return e;
}

}  // namespace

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

StatementRead parse_camt(std::string_view text) {
  constexpr unsigned kFlags = pugi::parse_default | pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                              pugi::parse_declaration | pugi::parse_ws_pcdata;
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8)) return StatementRead::malformed();

  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return StatementRead::malformed();
    if (n.type() == pugi::node_element) ++roots;
  }
  if (roots != 1 || !well_formed_beside_tree(text)) return StatementRead::malformed();

  std::vector<pugi::xml_node> entries;
  pugi::xml_node first_account;
  bool any_statement = false;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node n = root; n; n = next_in(root, n)) {
    if (n.type() != pugi::node_element) continue;
    const std::string_view name = local_name(n.name());
    if (name == "Ntry") {
      entries.push_back(n);
    } else if (name == "Stmt") {
      any_statement = true;
    } else if (name == "Acct" && !first_account) {
      first_account = n;
    }
  }
  if (entries.empty() && !any_statement) return StatementRead::malformed();

  ParsedStatement out;
  if (first_account) out.account_iban = text_of(descendant(first_account, "IBAN"));
  StatementKeys keys(out.account_iban.value_or(""));
  for (pugi::xml_node ntry : entries) {
    if (auto e = read_entry(ntry, keys)) out.entries.push_back(std::move(*e));
  }
  return StatementRead::of(std::move(out));
}

}  // namespace kestrune::payments
