// Totals of one document: every line parsed, priced and grouped, then the document discount.
// One iteration is one document, so the reported time is the time per document.
#include <benchmark/benchmark.h>

#include <string>

#include "domain/totals.hpp"

namespace {

using kestrune::domain::Invoice;
using kestrune::domain::InvoiceLine;
using kestrune::domain::VatTreatment;

// Builds the same document for the same count, so that runs can be compared. Nothing here is
// random: the values of a line follow from its index alone.
Invoice document_with(int line_count) {
  // Standard stands twice, so two lines in five carry it and a document of five lines or more has
  // four treatments to group.
  static constexpr VatTreatment kTreatments[] = {VatTreatment::standard, VatTreatment::standard, VatTreatment::reduced,
                                                 VatTreatment::zero, VatTreatment::exempt};
  Invoice doc;
  doc.relation_id = "000001";
  doc.discount_pct = "2.5";
  doc.oss_country = "de";
  for (int i = 0; i < line_count; ++i) {
    InvoiceLine line;
    line.line_nr = i + 1;
    line.description = "Artikel " + std::to_string(i + 1);
    line.quantity = std::to_string(1 + i % 7) + ".5";
    // Index 95 gives "15.16". The cents run from 10 to 98, so they keep two digits without
    // padding.
    line.unit_price = std::to_string(10 + i % 90) + "." + std::to_string(10 + i % 89);
    line.vat = kTreatments[i % 5];
    // Of ten lines, those at index 0, 3, 6 and 9 get a discount.
    if (i % 3 == 0) line.discount_pct = "10";
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

void BM_DocumentTotals(benchmark::State& state) {
  const Invoice doc = document_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Keeps the unused result alive, so that the compiler cannot drop the call being timed.
    benchmark::DoNotOptimize(kestrune::domain::document_totals(doc));
  }
  state.counters["lines"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DocumentTotals)->Arg(10)->Arg(1000);

void BM_DocumentTotalsPricesIncludingVat(benchmark::State& state) {
  Invoice doc = document_with(static_cast<int>(state.range(0)));
  // The only difference from the document of BM_DocumentTotals, so the two times compare directly.
  doc.prices_include_vat = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrune::domain::document_totals(doc));
  }
}
BENCHMARK(BM_DocumentTotalsPricesIncludingVat)->Arg(10)->Arg(1000);

}  // namespace
