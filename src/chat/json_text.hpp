#pragma once
// The inside of a JSON string, read fast: a transcript's long lines are
// mostly text (a tool's whole output, a pasted file), and every byte of them
// goes through these scans, many bytes per instruction where the processor
// has the width for it (core/vector_width.hpp). Internal to src/chat.
#include <cstddef>
#include <string>
#include <string_view>

namespace mossling {

// What a text unescaped in place needs past its bytes: an overrun of the
// vector copies, and a "\u" cut short at the very end (three bytes for two).
constexpr std::size_t kWriteRoom = 16;

// The longest escape: a surrogate pair, "\uD83D\uDE00".
constexpr std::size_t kLongestEscape = 12;

// The value of a hex digit; -1 for any other character.
int hex_value(char c);

// How many leading bytes of `in` are plain text characters: neither a quote,
// a backslash nor a control character.
std::size_t plain_text_prefix(std::string_view in);

// How many leading blocks of 64 bytes of a text are plain going: no closing
// quote, no control character, and every escape one of \" \\ \/ \b \f \n \r
// \t. `escaped` says the first byte is escaped (a run of backslashes of odd
// length ended the bytes before) and, on return, the same of the next byte.
std::size_t plain_text_blocks(std::string_view in, bool& escaped);

// The leading blocks of 64 bytes of a text's inside that are plain going,
// checked and unescaped onto `w` in one pass; how many bytes it took (none
// where the processor cannot pack bytes together). They end where an escape
// ends: the caller goes on from there. Whole blocks are stored: `w` wants 64
// bytes of room past what it writes.
std::size_t unescape_plain_blocks(std::string_view in, char*& w);
// Whether unescape_plain_blocks takes anything on this processor.
bool unescapes_plain_blocks();

// The text of a string's inside as written in JSON, from `p` onto `out`: the
// runs and escapes that begin before `stop` (an escape may read up to `end`).
// Where it stopped. Escapes were checked on the way in; a long text read back
// from a file rewritten since may hold broken ones, which are taken as far as
// they go. `out` wants kWriteRoom bytes of room past what it writes.
const char* unescape_into(const char* p, const char* stop, const char* end, char*& out);

// A whole string's inside, unescaped.
std::string unescape(std::string_view raw);

}  // namespace mossling
