// Bank statements at the largest size an upload can have (the 2,097,152-byte body limit):
// reading MT940 and CAMT.053 (bytes per second), and suggesting invoices for one received
// line against 10,000 open invoices (one iteration is one line).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "payments/camt.hpp"
#include "payments/matching.hpp"
#include "payments/mt940.hpp"

namespace {

namespace payments = kestrune::payments;

constexpr std::size_t kBodyLimit = 2'097'152;

// Amounts run from 10.00 to 4009.99 and repeat after 4,000: i = 4005 with a comma gives "15,05".
// MT940 takes the comma; CAMT and Decimal::parse get a point.
std::string amount_text(int i, char mark) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%c%02d", 10 + i % 4000, mark, i % 100);
  return buf;
}

// Real-shaped lines: structured details split over two lines, a few unstructured ones.
std::string mt940_statement(std::size_t limit) {
  std::string text = ":20:940S240115\r\n:25:NL12BANK0123456789EUR\r\n:28C:00015/1\r\n:60F:C240101EUR0,00\r\n";
  const std::string closing = ":62F:C241231EUR0,00\r\n-}\r\n";
  for (int i = 0;; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "24%02d%02d", 1 + i % 12, 1 + i % 28);
    // `date + 2` skips the year, giving the entry date as month and day after the full value date:
    // entry 0 starts ":61:2401010101D10,00".
    std::string block = ":61:" + std::string(date) + std::string(date + 2) + (i % 5 ? "C" : "D") + amount_text(i, ',') +
                        "NTRFNONREF\r\n";
    if (i % 7 == 0) {
      block += ":86:Betaling " + std::to_string(i) + " kenmerk " + std::to_string(i * 31) + "\r\n";
    } else {
      block += ":86:/TRTP/SEPA OVERBOEKING/IBAN/NL55BANK0" + std::to_string(100000000 + i) +
               "/BIC/BANKNL2A/NAME/Klant " + std::to_string(i % 977) + " B.V./REMI/Factuur 2024-" +
               std::to_string(i % 10000) + "\r\n omschrijving regel twee/EREF/E2E-" + std::to_string(i) + "\r\n";
    }
    // The only way out of the loop. The closing is counted in before a block is added, so the text
    // stays within `limit` and ends with a whole entry.
    if (text.size() + block.size() + closing.size() > limit) break;
    text += block;
  }
  return text + closing;
}

std::string camt_statement(std::size_t limit) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\">"
      "<BkToCstmrStmt><Stmt><Id>1</Id><Acct><Id><IBAN>NL91ABNA0417164300</IBAN></Id></Acct>\n";
  const std::string closing = "</Stmt></BkToCstmrStmt></Document>\n";
  for (int i = 0;; ++i) {
    char date[16];
    // Days stop at 28, so each month, February too, gets a valid date.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
    const bool debit = i % 5 == 0;
    std::string block = "<Ntry>\n  <Amt Ccy=\"EUR\">" + amount_text(i, '.') + "</Amt>\n  <CdtDbtInd>" +
                        (debit ? "DBIT" : "CRDT") + "</CdtDbtInd>\n  <Sts>BOOK</Sts>\n  <BookgDt><Dt>" + date +
                        "</Dt></BookgDt>\n  <ValDt><Dt>" + date +
                        "</Dt></ValDt>\n  <NtryDtls><TxDtls>\n    <Refs><EndToEndId>E2E-" + std::to_string(i) +
                        "</EndToEndId></Refs>\n    <RltdPties><Dbtr><Nm>Klant " + std::to_string(i % 977) +
                        " B.V.</Nm></Dbtr><DbtrAcct><Id><IBAN>NL55BANK0" + std::to_string(100000000 + i) +
                        "</IBAN></Id></DbtrAcct></RltdPties>\n    <RmtInf><Ustrd>Factuur 2024-" +
                        std::to_string(i % 10000) + "</Ustrd></RmtInf>\n  </TxDtls></NtryDtls>\n</Ntry>\n";
    // "<Ntry>" is six characters long, so the reference lands right inside the opening tag. It has
    // to go in before the size check, which would otherwise count the block too short.
    if (i % 3 == 0) block.insert(6, "<NtryRef>REF" + std::to_string(i) + "</NtryRef>");
    if (text.size() + block.size() + closing.size() > limit) break;
    text += block;
  }
  return text + closing;
}

// Shared by both formats: `read` turns the whole text into a StatementRead, and one iteration is
// one full parse.
template <class Reader>
void read_statement(benchmark::State& state, const std::string& text, Reader read) {
  std::size_t lines = 0;
  for (auto _ : state) {
    const payments::StatementRead r = read(text);
    if (!r.statement) state.SkipWithError("not read");
    // SkipWithError does not leave the iteration, so the count has to cope with an empty
    // statement.
    lines = r.statement ? r.statement->entries.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  state.counters["bytes"] = double(text.size());
  state.counters["lines"] = double(lines);
}

void BM_ReadMt940(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static builds the text just once.
  static const std::string text = mt940_statement(kBodyLimit);
  read_statement(state, text, payments::parse_mt940);
}
BENCHMARK(BM_ReadMt940)->Unit(benchmark::kMillisecond);

void BM_ReadCamt(benchmark::State& state) {
  static const std::string text = camt_statement(kBodyLimit);
  read_statement(state, text, payments::parse_camt);
}
BENCHMARK(BM_ReadCamt)->Unit(benchmark::kMillisecond);

// 10,000 open invoices of about 1,000 relations; the lines are the credits of a statement.
void BM_MatchLine(benchmark::State& state) {
  std::vector<payments::OpenInvoice> invoices;
  for (int i = 0; i < 10'000; ++i) {
    // Numbers, names and IBANs follow the same patterns as mt940_statement, so its lines find
    // counterparts here. IBANs repeat every 1,000 invoices, so ten share each one: inv7, inv1007
    // and on to inv9007. They are written with spaces here and without in the statement.
    invoices.push_back(
        {"inv" + std::to_string(i), "2024-" + std::to_string(i), "NL55 BANK 0" + std::to_string(100000000 + i % 1000),
         "Klant " + std::to_string(i % 977) + " B.V.", *kestrune::core::Decimal::parse(amount_text(i, '.'))});
  }
  std::vector<payments::StatementEntry> credits;
  // 64 KiB yields a few hundred entries, all numbered below 1,000, so each structured line carries
  // an IBAN that some invoices have.
  const payments::StatementRead read = payments::parse_mt940(mt940_statement(64 * 1024));
  for (const auto& e : read.statement->entries) {
    if (e.amount.is_positive()) credits.push_back(e);
  }
  std::size_t i = 0;
  std::size_t suggested = 0;
  for (auto _ : state) {
    // Goes round the credits in turn, so the time is an average over different lines. `credits`
    // must not be empty, as the remainder would divide by zero; entries 1 to 4 of the statement
    // are already credits.
    const auto out = payments::match_bank_entry(credits[i++ % credits.size()], invoices);
    suggested += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["invoices"] = double(invoices.size());
  state.counters["suggested_per_line"] = double(suggested) / double(state.iterations());
}
BENCHMARK(BM_MatchLine)->Unit(benchmark::kMillisecond);

}  // namespace
