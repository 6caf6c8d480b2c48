#pragma once
// What a terminal is shown of a text the tool did not write itself (a title, a
// list name, an identifier from another program's file, an error message that
// quotes one): control characters other than tab and line feed (C0, DEL and
// the C1 range U+0080..U+009F) become U+FFFD, so the text cannot drive the
// terminal. Output into a pipe or a file keeps the text as it is.

#include <string>
#include <string_view>

namespace tallyknot {

std::string terminalText(std::string_view text);

}  // namespace tallyknot
