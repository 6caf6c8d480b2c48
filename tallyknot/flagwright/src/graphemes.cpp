#include "graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace flagwright::detail {

namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// Splits byte by byte; only valid where every byte is its own cluster.
std::vector<std::string_view> split_bytes(std::string_view text) {
  std::vector<std::string_view> clusters;
  clusters.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) clusters.push_back(text.substr(i, 1));
  return clusters;
}

// Splits at code point boundaries, each ill-formed sequence on its own.
std::vector<std::string_view> split_code_points(std::string_view text) {
  std::vector<std::string_view> pieces;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    (void)c;
    pieces.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return pieces;
}

// In ASCII only CR LF joins into one cluster; everything else breaks between
// every byte, so the common case never needs the break iterator.
bool is_simple_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> split_graphemes(std::string_view text) {
  if (is_simple_ascii(text)) return split_bytes(text);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, TextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(iterator.get(), utext.get(), &status);
  // Splitting never fails: without the break rules (ICU data missing), code
  // points at least never cut a character's bytes apart.
  if (U_FAILURE(status)) return split_code_points(text);

  std::vector<std::string_view> clusters;
  int32_t start = ubrk_first(iterator.get());
  for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
    clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = end;
  }
  return clusters;
}

bool starts_with_dash(std::string_view text) {
  if (!text.starts_with('-')) return false;
  return split_graphemes(text).front() == "-";
}

}  // namespace flagwright::detail
