/*
 * Cleans and measures text with ICU, taking a shortcut for pure ASCII where the answer needs no
 * Unicode tables. Other text passes through repairUtf8 before ICU sees it, so trimming,
 * lowercasing, composing and counting work on valid UTF-8. singleLineBreaks stands apart: it only
 * looks at CR and LF bytes, which never occur inside a multi-byte sequence.
 */
#include "tallybase/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace tallybase::text {
namespace {

bool isAscii(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass as ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Decodes the code point at `pos` (text must be valid UTF-8) and advances.
UChar32 nextCodePoint(std::string_view text, int32_t& pos) {
  UChar32 c = 0;
  U8_NEXT(text.data(), pos, static_cast<int32_t>(text.size()), c);
  return c;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  if (isAscii(text)) return std::string{text};
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  while (pos < length) {
    const int32_t start = pos;
    UChar32 c = 0;
    U8_NEXT(text.data(), pos, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value and still advances pos, so the
    // loop ends. "a", 0xFF, "b" becomes "a", U+FFFD, "b": five bytes from three.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(pos - start));
    }
  }
  return out;
}

std::string trimmed(std::string_view text) {
  const std::string valid = repairUtf8(text);
  const std::string_view view{valid};
  const auto length = static_cast<int32_t>(view.size());
  int32_t begin = 0;
  while (begin < length) {
    // A trial position: begin moves only once the code point proves to be white space.
    int32_t next = begin;
    if (!u_isUWhiteSpace(nextCodePoint(view, next))) break;
    begin = next;
  }
  int32_t end = length;
  // Bounded by begin, so text that is all white space leaves an empty range.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(view.data(), 0, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string{view.substr(static_cast<std::size_t>(begin),
                                 static_cast<std::size_t>(end - begin))};
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out{text};
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(repairUtf8(text));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string nfc(std::string_view text) {
  if (isAscii(text)) return std::string{text};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  const std::string valid = repairUtf8(text);
  // Must come before the normalizer is used, as it is not valid on failure. The caller then gets
  // repaired but uncomposed text.
  if (U_FAILURE(status)) return valid;
  std::string out;
  icu::StringByteSink<std::string> sink{&out};
  normalizer->normalizeUTF8(0, valid, sink, nullptr, status);
  return U_SUCCESS(status) ? out : valid;
}

std::size_t graphemeCount(std::string_view text) {
  // CR LF is one cluster, so bytes cannot be counted once a CR is present: "a\r\n" has three bytes
  // but two clusters.
  if (isAscii(text) && text.find('\r') == std::string_view::npos) return text.size();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks{
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(repairUtf8(text));
  // Without a break iterator the count falls back to code points, which can exceed the clusters.
  if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
  breaks->setText(unicode);
  std::size_t count = 0;
  breaks->first();
  while (breaks->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string singleLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a pair, so "a\r\n\rb" becomes "a\n\nb" and not three breaks.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace tallybase::text
