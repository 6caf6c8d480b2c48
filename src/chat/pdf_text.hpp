#pragma once
// The text of a PDF document, page after page.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// The extracted text of every page, pages separated by an empty line; ""
// for a document without a text layer. Fails when the bytes are not a PDF
// the extractor can open.
Result<std::string> extract_pdf_text(std::string_view bytes);

}  // namespace mossling
