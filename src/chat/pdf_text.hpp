#pragma once
// The text of a PDF document, page after page, taken by the PDF reader
// program (pdf_reader.hpp) in a process of its own: bounded in time, in
// memory and in the text it gives, so that no document can hold the caller
// or the program's memory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

struct PdfReadLimits {
  // The whole reading; the reader is killed when it passes. Nothing:
  // Timing::pdf_read_limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // The reader's address space (its memory, the libraries it loads
  // included); 0: no limit.
  std::uint64_t max_memory = std::uint64_t{1} << 30;
  // The text answered: a longer one is cut, at a character, and ends with
  // "\n… (text cut at {size})".
  std::uint64_t max_text = std::uint64_t{10} << 20;
};

// The extracted text of every page, pages separated by an empty line; ""
// for a document without a text layer. Fails with a text that says why:
// the bytes are not a PDF the reader can open, it is protected, it needs
// more memory or time than the limits give, the reader cannot be started.
Result<std::string> extract_pdf_text(std::string_view bytes, const PdfReadLimits& limits = {});

}  // namespace mossling
