// The PDF reader program (see pdf_reader.hpp): the only file that includes
// poppler, so that poppler and what it pulls in (NSS, OpenJPEG and more) are
// never loaded into the program itself.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "chat/pdf_reader.hpp"

namespace {

namespace exit_code = mossling::pdf_reader;

// The reader reports every oddity of a document on standard error; the
// outcome is told by the exit code instead.
void quiet(const std::string&, void*) {}

std::optional<std::uint64_t> number(const char* text) {
  std::uint64_t n = 0;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The document, at most `max` bytes and one more (to tell that there was more).
bool read_input(std::string& bytes, std::uint64_t max) {
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(block, static_cast<std::size_t>(n));
    if (bytes.size() > max) return false;
  }
}

// Writes text until `left` runs out; false once it has (or the reader of
// the output is gone).
class Output {
 public:
  explicit Output(std::uint64_t max) : left_(max) {}

  bool write(std::string_view text) {
    bool whole = true;
    if (text.size() > left_) {
      cut_ = true;
      std::size_t cut = static_cast<std::size_t>(left_);
      // Back to the start of the character the limit falls in.
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut);
      whole = false;
    }
    left_ -= text.size();
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return whole;
  }
  bool cut() const { return cut_; }

 private:
  std::uint64_t left_;
  bool cut_ = false;
};

int extract(const std::string& bytes, Output& out) {
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return exit_code::kDamaged;
  if (doc->is_locked()) return exit_code::kLocked;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (i > 0 && !out.write("\n\n")) break;
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    if (!out.write(std::string_view(utf8.data(), utf8.size()))) break;
  }
  return out.cut() ? exit_code::kReadCut : exit_code::kRead;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it, whatever happens to that one.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3) return exit_code::kUsage;
  const std::optional<std::uint64_t> max_text = number(argv[1]);
  const std::optional<std::uint64_t> max_memory = number(argv[2]);
  if (!max_text || !max_memory) return exit_code::kUsage;
#if !defined(__SANITIZE_ADDRESS__)
  // (An address sanitizer reserves far more address space than any limit.)
  if (*max_memory > 0) {
    const rlimit limit{*max_memory, *max_memory};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return exit_code::kUsage;
  }
#endif
  try {
    std::string bytes;
    if (!read_input(bytes, std::uint64_t{1} << 26)) return exit_code::kNoInput;
    Output out(*max_text);
    return extract(bytes, out);
  } catch (const std::bad_alloc&) {
    return exit_code::kOutOfMemory;
  } catch (const std::exception&) {
    return exit_code::kDamaged;
  }
}
