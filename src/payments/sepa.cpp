/*
 * Prepares and checks the fields of a direct-debit batch and writes the batch as XML by appending
 * line after line to one string. write_pain008 checks nothing itself, so the sepa_*_valid
 * functions have to be applied before a batch reaches it. An IBAN goes through compact_iban first,
 * since sepa_iban_valid refuses blanks, hyphens and a lower-case country code. Message id and
 * creation time both derive from a time the caller passes in, split by utc_parts.
 */
#include "payments/sepa.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/xml_text.hpp"

namespace kestrune::payments {

namespace {

using core::escape_xml_text;

constexpr std::size_t kNameLimit = 70;

// U8_APPEND sets the error flag for a value UTF-8 cannot encode, such as a surrogate; nothing is
// appended then.
void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, std::size_t(n));
}

struct UtcParts {
  int year, month, day, hour, minute, second;
};

UtcParts utc_parts(core::SysTime now) {
  using namespace std::chrono;
  // Flooring, unlike truncation towards zero, leaves a remainder of 0 up to just under 24 hours
  // even for times before 1970, so the clock fields never turn negative.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(now - day)};
  return {int(date.year()),          int(unsigned(date.month())), int(unsigned(date.day())),
          int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count())};
}

void line(std::string& out, int indent, std::string_view text) {
  out.append(std::size_t(indent), ' ');
  out.append(text);
  out += '\n';
}

// The value is written as it comes, so text must be escaped by the caller. The open and close
// parts may hold several nested tags.
void element(std::string& out, int indent, std::string_view open, const std::string& value, std::string_view close) {
  out.append(std::size_t(indent), ' ');
  out.append(open);
  out.append(value);
  out.append(close);
  out += '\n';
}

}  // namespace

core::Decimal sepa_amount(const core::Decimal& open) { return open.trunc_dp(2); }

std::string format_sepa_amount(const core::Decimal& amount) {
  const core::Decimal cut = amount.trunc_dp(2);
  // Only a short scale is padded: 12.5 has scale 1 and becomes 12.50, while 12.345 is already cut
  // to 12.34 and stays.
  return (cut.scale() < 2 ? cut.rescaled(2) : cut).to_string();
}

bool sepa_mandate_ref_valid(std::string_view ref) {
  // The size counts bytes, which equals characters here because the test below admits ASCII only.
  if (ref.empty() || ref.size() > 35) return false;
  return std::all_of(ref.begin(), ref.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" /-?:().,'+").find(c) != std::string_view::npos;
  });
}

bool sepa_mandate_date_valid(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  // These are the digit positions around the two hyphens. The layout is settled first; a
  // well-formed but impossible day such as 2025-02-30 is left to parse_date.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return core::parse_date(date).has_value();
}

std::string sepa_message_id(core::SysTime now) {
  const auto p = utc_parts(now);
  char buf[40];
  // 15 January 2025, 09:05:07 gives "KS-20250115090507"; the zero padding keeps the fields at
  // fixed positions.
  std::snprintf(buf, sizeof buf, "KS-%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

std::string sepa_creation_time(core::SysTime now) {
  const auto p = utc_parts(now);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

std::string compact_iban(std::string_view text) {
  std::string out;
  core::for_each_code_point(core::remove_white_space(text), [&](UChar32 c, std::string_view bytes) {
    // Bytes delivered with a negative code point are kept unchanged rather than dropped, so
    // sepa_iban_valid still sees them and refuses any outside ASCII.
    if (c < 0) {
      out.append(bytes);
    } else if (c != '-') {
      // "nl91 abna-0417" comes out as "NL91ABNA0417". u_toupper maps one code point to one, so a
      // letter without a single upper-case form stays as it is.
      append_code_point(out, u_toupper(c));
    }
  });
  return out;
}

bool sepa_iban_valid(std::string_view iban) {
  const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The lower bound also guarantees that the four positions read next exist.
  if (iban.size() < 5 || iban.size() > 34) return false;
  if (!letter(iban[0]) || !letter(iban[1]) || !digit(iban[2]) || !digit(iban[3])) return false;
  return std::all_of(iban.begin() + 4, iban.end(),
                     [&](char c) { return letter(c) || digit(c) || (c >= 'a' && c <= 'z'); });
}

std::string write_pain008(const DirectDebitBatch& batch) {
  core::Decimal control_sum;
  // The unformatted amounts are summed, so they must already be cut to cents. Two amounts of 0.005
  // would give a control sum of 0.01 beside two transactions of 0.00.
  for (const auto& tx : batch.transactions) control_sum += tx.amount;
  const std::string count = std::to_string(batch.transactions.size());
  const std::string sum = format_sepa_amount(control_sum);
  const std::string message_id = escape_xml_text(batch.message_id);
  // Cut before escaping, so that the limit counts characters of the name and an entity such as
  // "&amp;" is never split.
  const std::string company = escape_xml_text(core::cut_xml_text(batch.company_name, kNameLimit));

  std::string out;
  out.reserve(4096);
  line(out, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(out, 0, R"(<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.008.001.02">)");
  line(out, 2, "<CstmrDrctDbtInitn>");
  line(out, 4, "<GrpHdr>");
  element(out, 6, "<MsgId>", message_id, "</MsgId>");
  // Written without escaping: the form sepa_creation_time gives holds only digits, "-", ":" and
  // "T".
  element(out, 6, "<CreDtTm>", batch.creation_time, "</CreDtTm>");
  element(out, 6, "<NbOfTxs>", count, "</NbOfTxs>");
  element(out, 6, "<CtrlSum>", sum, "</CtrlSum>");
  element(out, 6, "<InitgPty><Nm>", company, "</Nm></InitgPty>");
  line(out, 4, "</GrpHdr>");
  line(out, 4, "<PmtInf>");
  element(out, 6, "<PmtInfId>", message_id, "</PmtInfId>");
  line(out, 6, "<PmtMtd>DD</PmtMtd>");
  // Count and sum repeat the group header's values because this single block holds all
  // transactions; a second block would need totals of its own.
  element(out, 6, "<NbOfTxs>", count, "</NbOfTxs>");
  element(out, 6, "<CtrlSum>", sum, "</CtrlSum>");
  line(out, 6,
       "<PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm><SeqTp>RCUR</SeqTp></PmtTpInf>");
  element(out, 6, "<ReqdColltnDt>", core::format_date(batch.collection_date), "</ReqdColltnDt>");
  element(out, 6, "<Cdtr><Nm>", company, "</Nm></Cdtr>");
  element(out, 6, "<CdtrAcct><Id><IBAN>", escape_xml_text(batch.creditor_iban), "</IBAN></Id></CdtrAcct>");
  line(out, 6, "<CdtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></CdtrAgt>");
  element(out, 6, "<CdtrSchmeId><Id><PrvtId><Othr><Id>", escape_xml_text(batch.creditor_id),
          "</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id></CdtrSchmeId>");
  for (const auto& tx : batch.transactions) {
    // Only names are shortened in this function. The document number, mandate reference and IBANs
    // go out at full length, so their limits are the caller's to keep.
    const std::string end_to_end = escape_xml_text(tx.end_to_end_id);
    line(out, 6, "<DrctDbtTxInf>");
    element(out, 8, "<PmtId><EndToEndId>", end_to_end, "</EndToEndId></PmtId>");
    element(out, 8, R"(<InstdAmt Ccy="EUR">)", format_sepa_amount(tx.amount), "</InstdAmt>");
    // The two texts are escaped one by one and then joined with the tags between them; escaping
    // the joined string would turn those tags into text.
    element(out, 8, "<DrctDbtTx><MndtRltdInf><MndtId>",
            escape_xml_text(tx.mandate_ref) + "</MndtId><DtOfSgntr>" + escape_xml_text(tx.mandate_date),
            "</DtOfSgntr></MndtRltdInf></DrctDbtTx>");
    line(out, 8, "<DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></DbtrAgt>");
    element(out, 8, "<Dbtr><Nm>", escape_xml_text(core::cut_xml_text(tx.debtor_name, kNameLimit)), "</Nm></Dbtr>");
    element(out, 8, "<DbtrAcct><Id><IBAN>", escape_xml_text(tx.debtor_iban), "</IBAN></Id></DbtrAcct>");
    element(out, 8, "<RmtInf><Ustrd>", end_to_end, "</Ustrd></RmtInf>");
    line(out, 6, "</DrctDbtTxInf>");
  }
  line(out, 4, "</PmtInf>");
  line(out, 2, "</CstmrDrctDbtInitn>");
  line(out, 0, "</Document>");
  return out;
}

}  // namespace kestrune::payments
