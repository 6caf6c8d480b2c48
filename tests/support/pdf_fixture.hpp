#pragma once
// Small PDF documents for the document-text tests and benchmarks: one page
// per entry, each line of a page drawn as text in Helvetica. A page without
// lines has no text layer at all.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mossling::test {

using PdfPage = std::vector<std::string>;  // lines of ASCII text

std::string make_text_pdf(const std::vector<PdfPage>& pages);

// One page whose content stream, deflated, is `head`, then `fill` repeated
// `fill_bytes` times, then `tail`: a small file that unpacks to as much as
// the test wants (a page of endless blanks, one giant string).
std::string make_deflated_pdf(std::string_view head, char fill, std::uint64_t fill_bytes, std::string_view tail);

}  // namespace mossling::test
