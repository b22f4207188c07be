/*
 * Checks the rules for SEPA direct debits, from the single fields up to the whole pain.008
 * document. Amounts, IBANs and the two time texts are tested alone first; write_pain008 then takes
 * a DirectDebitBatch of such values, and its XML is compared in full once and by fragments after
 * that. The batch is filled by hand, with finished texts for the id and creation time, so the
 * writer is tested apart from the clock. No state is shared between the tests.
 */
#include "payments/sepa.hpp"

#include <gtest/gtest.h>

namespace kestrune::payments {
namespace {

using namespace std::chrono;

core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

TEST(SepaAmount, TwoDecimalsCutNotRounded) {
  const struct {
    const char* open;
    const char* written;
  } cases[] = {
      {"12.349", "12.34"}, {"12.5", "12.50"},    {"7", "7.00"},     {"0.5", "0.50"},
      {"0.005", "0.00"},   {"100.00", "100.00"}, {"0.999", "0.99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    EXPECT_EQ(format_sepa_amount(dec(c.open)), c.written);
    // Formatting an amount already cut must give the same text: 12.349 becomes 12.34 and stays
    // 12.34.
    EXPECT_EQ(format_sepa_amount(sepa_amount(dec(c.open))), c.written);
  }
  EXPECT_EQ(sepa_amount(dec("0.005")), dec("0"));
}

TEST(CompactIban, RemovesAllWhiteSpaceAndUpperCases) {
  EXPECT_EQ(compact_iban(" nl00 bank 0123 4567 89 "), "NL00BANK0123456789");
  // Hyphens go as well as white space.
  EXPECT_EQ(compact_iban("NL00-BANK-0123-4567-89"), "NL00BANK0123456789");
  // The bytes C2 A0 are a no-break space in UTF-8. The literal is split behind them because the b
  // and a of "bank" would otherwise be read as further hex digits.
  EXPECT_EQ(compact_iban("nl00\t\xC2\xA0"
                         "bank\n01"),
            "NL00BANK01");
  EXPECT_EQ(compact_iban("   "), "");
}

TEST(SepaIbanValid, TheSchemasForm) {
  // Two letters, two digits, then 1 to 30 letters or digits: 34 characters pass and 35 do not.
  // Only the form counts, as NL00B passes whatever a country's length or check digits would be.
  const std::pair<std::string, bool> cases[] = {
      {"NL00BANK0123456789", true},
      {"MT84MALT011000012345MTLCAST001S", true},
      {"NL00B", true},
      {"NL00" + std::string(30, '1'), true},
      {"NL00" + std::string(31, '1'), false},
      {"NL00", false},
      {"00BANK0123456789", false},
      {"N100BANK0123456789", false},
      {"NLX0BANK0123456789", false},
      {"NL00BANK.0123", false},
      {"NL00BANK\xC3\x89"
       "0123",
       false},
      {"", false},
  };
  for (const auto& [iban, valid] : cases) {
    SCOPED_TRACE(iban);
    EXPECT_EQ(sepa_iban_valid(iban), valid);
  }
}

TEST(SepaMessageId, UtcSecondsWithoutZone) {
  // The 900 ms are dropped, not rounded up to second 08.
  const auto t = sys_days(2025y / March / 1) + 9h + 15min + 7s + 900ms;
  EXPECT_EQ(sepa_message_id(t), "KS-20250301091507");
  EXPECT_EQ(sepa_creation_time(t), "2025-03-01T09:15:07");
}

TEST(WritePain008, OneTransactionBatch) {
  DirectDebitBatch batch;
  batch.message_id = "KS-20250301091500";
  batch.creation_time = "2025-03-01T09:15:00";
  batch.company_name = "Bakker & Zn";
  batch.creditor_iban = "NL00BANK0123456789";
  batch.creditor_id = "NL00ZZZ123456780000";
  batch.collection_date = 2025y / March / 10;
  // The first field serves twice, as EndToEndId and as the remittance text, and the markup
  // characters in the name must come out escaped.
  batch.transactions.push_back({"2025-0001", "Klant <B>", "NL11BANK0000000001", "M-1", "2024-01-01", dec("100.00")});
  const std::string expected =
      R"(<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:pain.008.001.02">
  <CstmrDrctDbtInitn>
    <GrpHdr>
      <MsgId>KS-20250301091500</MsgId>
      <CreDtTm>2025-03-01T09:15:00</CreDtTm>
      <NbOfTxs>1</NbOfTxs>
      <CtrlSum>100.00</CtrlSum>
      <InitgPty><Nm>Bakker &amp; Zn</Nm></InitgPty>
    </GrpHdr>
    <PmtInf>
      <PmtInfId>KS-20250301091500</PmtInfId>
      <PmtMtd>DD</PmtMtd>
      <NbOfTxs>1</NbOfTxs>
      <CtrlSum>100.00</CtrlSum>
      <PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm><SeqTp>RCUR</SeqTp></PmtTpInf>
      <ReqdColltnDt>2025-03-10</ReqdColltnDt>
      <Cdtr><Nm>Bakker &amp; Zn</Nm></Cdtr>
      <CdtrAcct><Id><IBAN>NL00BANK0123456789</IBAN></Id></CdtrAcct>
      <CdtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></CdtrAgt>
      <CdtrSchmeId><Id><PrvtId><Othr><Id>NL00ZZZ123456780000</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id></CdtrSchmeId>
      <DrctDbtTxInf>
        <PmtId><EndToEndId>2025-0001</EndToEndId></PmtId>
        <InstdAmt Ccy="EUR">100.00</InstdAmt>
        <DrctDbtTx><MndtRltdInf><MndtId>M-1</MndtId><DtOfSgntr>2024-01-01</DtOfSgntr></MndtRltdInf></DrctDbtTx>
        <DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId></DbtrAgt>
        <Dbtr><Nm>Klant &lt;B&gt;</Nm></Dbtr>
        <DbtrAcct><Id><IBAN>NL11BANK0000000001</IBAN></Id></DbtrAcct>
        <RmtInf><Ustrd>2025-0001</Ustrd></RmtInf>
      </DrctDbtTxInf>
    </PmtInf>
  </CstmrDrctDbtInitn>
</Document>
)";
  EXPECT_EQ(write_pain008(batch), expected);
}

TEST(WritePain008, NamesAreCutTo70Characters) {
  DirectDebitBatch batch;
  // The cut comes before the escaping. The first 70 of these 71 characters end in the ampersand,
  // which is then written as an entity; cutting the escaped text at 70 would leave it bare and
  // break the XML.
  batch.company_name = std::string(69, 'C') + "&D";
  batch.collection_date = 2025y / March / 10;
  batch.transactions.push_back({"A", std::string(71, 'x'), "", "", "", dec("1")});
  const std::string xml = write_pain008(batch);
  EXPECT_NE(xml.find("<Cdtr><Nm>" + std::string(69, 'C') + "&amp;</Nm></Cdtr>"), std::string::npos);
  EXPECT_NE(xml.find("<Dbtr><Nm>" + std::string(70, 'x') + "</Nm></Dbtr>"), std::string::npos);
}

TEST(WritePain008, ControlSumIsTheSumOfTheWrittenAmounts) {
  DirectDebitBatch batch;
  batch.collection_date = 2025y / March / 10;
  // 10.5 is written as 10.50 and 0.25 stays, so the control sum is 10.50 + 0.25 = 10.75.
  batch.transactions.push_back({"A", "", "", "", "", dec("10.5")});
  batch.transactions.push_back({"B", "", "", "", "", dec("0.25")});
  const std::string xml = write_pain008(batch);
  EXPECT_NE(xml.find("<NbOfTxs>2</NbOfTxs>"), std::string::npos);
  EXPECT_NE(xml.find("<CtrlSum>10.75</CtrlSum>"), std::string::npos);
  EXPECT_NE(xml.find(">10.50</InstdAmt>"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::payments
