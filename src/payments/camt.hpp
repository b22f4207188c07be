// CAMT.053 statements (ISO 20022 XML; camt.052 and camt.054 read the same): every "Ntry"
// element gives at most one StatementEntry. Elements are matched by local name only, so
// prefixes, namespaces and message versions do not matter.
//
// The XML reader is pugixml with three checks of our own beside it, since pugixml accepts
// texts that are not well-formed XML: exactly one root element, no character data outside it,
// and no entity reference other than the five predefined ones and character references to
// allowed characters. A document type declaration is refused (it could define entities).
// The text is read as UTF-8 whatever its declaration says.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "payments/statement.hpp"

namespace kestrune::payments {

// The statement, or kMalformedStatement when the text is not well-formed XML, holds a
// document type declaration, or has no "Ntry" and no "Stmt" element. An entry without an
// amount, with an unreadable amount or without a booking or value date is left out. A bank
// reference ("NtryRef", else "AcctSvcrRef") that is a placeholder ("NONREF", "NOTPROVIDED",
// "NONE", any case) counts as none; the n-th entry (n >= 2) with the same reference gets
// "ref#n".
StatementRead parse_camt(std::string_view text);

// The date of the child `name` of `element` (such as "BookgDt"): its child "Dt", or when it
// has none its child "DtTm", read as "%Y-%m-%d" from the first 10 bytes of a longer text
// (the time and zone are ignored). Empty when any part is missing or unreadable.
std::optional<std::chrono::year_month_day> element_date(pugi::xml_node element, std::string_view name);

}  // namespace kestrune::payments
