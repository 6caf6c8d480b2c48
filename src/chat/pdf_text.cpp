#include "chat/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

namespace mossling {
namespace {

// The extractor reports every oddity of a document on standard error; a
// damaged document is answered to the caller instead.
void quiet(const std::string&, void*) {}

}  // namespace

Result<std::string> extract_pdf_text(std::string_view bytes) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });

  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return Err("the document is damaged or not a PDF");
  if (doc->is_locked()) return Err("the document is protected by a password");
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (i > 0) text += "\n\n";
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return text;
}

}  // namespace mossling
