// The text poppler reads from a PDF, the way a reader of the file gets it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrune::test {

// pdftotext of the bytes, written to a file in `dir` first: in reading order, or with `layout`
// each printed line as one line of text, the columns apart by runs of blanks.
inline std::string pdf_text(const std::string& pdf, const std::filesystem::path& dir, bool layout = false) {
  const auto file = dir / "entry.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  std::string text;
  const std::string options = layout ? "-q -layout" : "-q";
  FILE* pipe = ::popen(("pdftotext " + options + " '" + file.string() + "' -").c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  ::pclose(pipe);
  return text;
}

}  // namespace kestrune::test
