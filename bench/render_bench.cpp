// The built-in document PDF: a one-page and a 20-page invoice, drawn from a prepared view to
// the finished bytes. Every iteration reads both fonts anew and subsets them, as every PDF
// does; one iteration is one document.
#include <benchmark/benchmark.h>

#include <string>

#include "render/document_pdf.hpp"
#include "support/sample_document_view.hpp"

namespace {

using kestrune::core::Decimal;
using namespace kestrune::render;

// The layout tests' sample invoice with `line_count` rows of its own.
DocumentView invoice_with(int line_count) {
  DocumentView view = kestrune::test::sample_document_view();
  view.lines.clear();
  for (int i = 0; i < line_count; ++i) {
    view.lines.push_back({"Artikel " + std::to_string(i + 1) + " volgens offerte", std::to_string(1 + i % 7),
                          std::string("stuk"), *Decimal::parse("12.50"), "21%", *Decimal::parse("87.50"),
                          kestrune::domain::LineType::item});
  }
  view.net = *Decimal::parse("1234.50");
  view.vat = *Decimal::parse("259.25");
  view.gross = *Decimal::parse("1493.75");
  view.reverse_charge = true;
  return view;
}

// 32 rows fit on the first page and 52 on every further one: 1010 rows make 20 pages.
void BM_DocumentPdf(benchmark::State& state) {
  const DocumentView view = invoice_with(static_cast<int>(state.range(0)));
  PdfStyle style;
  style.footer = "Bedankt voor uw bestelling";
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string pdf = write_document_pdf(view, style);
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["lines"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DocumentPdf)->Arg(5)->Arg(1010)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
