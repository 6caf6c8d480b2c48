#pragma once
// Small PDF documents for the document-text tests and benchmarks: one page
// per entry, each line of a page drawn as text in Helvetica. A page without
// lines has no text layer at all.
#include <string>
#include <vector>

namespace mossling::test {

using PdfPage = std::vector<std::string>;  // lines of ASCII text

std::string make_text_pdf(const std::vector<PdfPage>& pages);

}  // namespace mossling::test
