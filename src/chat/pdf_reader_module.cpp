// The PDF reader, built as a module of its own: the library behind it and
// what that pulls in (NSS, OpenJPEG and more) are loaded only when the first
// PDF is read (chat/pdf_text.cpp), not with every start of the program.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "chat/pdf_reader_module.hpp"

namespace {

// The reader reports every oddity of a document on standard error; a
// damaged document is answered to the caller instead.
void quiet(const std::string&, void*) {}

int extract(const char* bytes, std::size_t size, MosslingPdfAppend append, void* context) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(bytes, static_cast<int>(size)));
  if (!doc) return MOSSLING_PDF_DAMAGED;
  if (doc->is_locked()) return MOSSLING_PDF_LOCKED;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (i > 0) append(context, "\n\n", 2);
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    append(context, utf8.data(), utf8.size());
  }
  return MOSSLING_PDF_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mossling_pdf_extract(const char* bytes, std::size_t size,
                                                                            MosslingPdfAppend append, void* context) {
  // Nothing may unwind into the program through the C boundary.
  try {
    return extract(bytes, size, append, context);
  } catch (const std::exception&) {
    return MOSSLING_PDF_DAMAGED;
  }
}
