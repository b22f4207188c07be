// CAMT.053 statements (ISO 20022 XML; camt.052 and camt.054 read the same): every "Ntry"
// element gives at most one StatementEntry. Elements are matched by local name only, so
// prefixes, namespaces and message versions do not matter.
//
// A text that is not well-formed XML is refused; so is one with more than one root element,
// character data outside the root, or an entity reference other than the five predefined
// ones and character references to allowed characters. A document type declaration is
// refused (it could define entities).
// The text is read as UTF-8 whatever its declaration says.
#pragma once

#include <string_view>

#include "payments/statement.hpp"

namespace kestrune::payments {

// The statement, or kMalformedStatement when the text is not well-formed XML, holds a
// document type declaration, or has no "Ntry" and no "Stmt" element. An entry without an
// amount, with an unreadable amount or without a booking or value date is left out. The date
// is the entry's child "BookgDt", else "ValDt": its child "Dt", or without one "DtTm" read
// from its first 10 bytes (time and zone ignored). A bank reference ("NtryRef", else
// "AcctSvcrRef") that is a placeholder ("NONREF", "NOTPROVIDED", "NONE", any case) counts as
// none; the n-th entry (n >= 2) with the same reference gets "ref#n".
StatementRead parse_camt(std::string_view text);

}  // namespace kestrune::payments
