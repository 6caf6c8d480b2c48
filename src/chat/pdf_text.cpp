#include "chat/pdf_text.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "chat/pdf_reader_module.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

struct Reader {
  MosslingPdfExtract extract = nullptr;
  std::string error;
};

// <prefix>/lib/mossling beside an installed program; the build tree's own
// for a program that runs from the build tree (the tests), and only then.
// Never a relative path: dlopen would take it from the working directory.
Result<fs::path> module_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return Err(fmt::format("cannot find the executable: {}", ec.message()));
  const std::string build_root = MOSSLING_BUILD_ROOT "/";
  if (exe.string().starts_with(build_root)) return fs::path(MOSSLING_MODULE_BUILD_DIR) / kPdfReaderModule;
  return (exe.parent_path() / ".." / MOSSLING_MODULE_DIR / kPdfReaderModule).lexically_normal();
}

// Loaded once, the first time a PDF is read, and kept.
const Reader& reader() {
  static const Reader loaded = [] {
    Reader r;
    const Result<fs::path> path = module_path();
    if (!path) {
      r.error = path.error();
      return r;
    }
    void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      r.error = ::dlerror();
      return r;
    }
    r.extract = reinterpret_cast<MosslingPdfExtract>(::dlsym(module, kPdfReaderEntry));
    if (r.extract == nullptr) r.error = fmt::format("{} has no {}", kPdfReaderModule, kPdfReaderEntry);
    return r;
  }();
  return loaded;
}

void append(void* context, const char* text, std::size_t size) { static_cast<std::string*>(context)->append(text, size); }

}  // namespace

Result<std::string> extract_pdf_text(std::string_view bytes) {
  const Reader& r = reader();
  if (r.extract == nullptr) return Err(fmt::format("the PDF reader could not be loaded: {}", r.error));
  std::string text;
  switch (r.extract(bytes.data(), bytes.size(), append, &text)) {
    case MOSSLING_PDF_OK:
      return text;
    case MOSSLING_PDF_LOCKED:
      return Err("the document is protected by a password");
    default:
      return Err("the document is damaged or not a PDF");
  }
}

}  // namespace mossling
