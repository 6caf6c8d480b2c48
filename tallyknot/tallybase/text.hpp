#pragma once
// Unicode text rules shared by the library and the tool: trimming, lowercasing,
// canonical composition, user-perceived characters and repair of invalid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallybase::text {

// Invalid UTF-8 sequences become U+FFFD, so every later step can rely on valid text.
std::string repairUtf8(std::string_view text);

// Removes Unicode white space and line breaks (U+0020, TAB, LF, CR, U+00A0, U+2028,
// U+3000 ...) from both ends.
std::string trimmed(std::string_view text);

// Full Unicode lowercase (language-neutral).
std::string lowercased(std::string_view text);

// Canonical composed form (NFC).
std::string nfc(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// CR LF and lone CR become LF: the one line break an iCalendar text can hold.
std::string singleLineBreaks(std::string_view text);

}  // namespace tallybase::text
