#pragma once
// Small texts of HTTP answers as the chat commands show them.
#include <string>
#include <string_view>

namespace mossling {

// "200 OK", "405 Method Not Allowed"; "599 <unknown status code>" for a code
// without a standard reason phrase.
std::string status_text(unsigned status);

// A body decoded by the charset its Content-Type names (UTF-8 when it names
// none or one we cannot decode), each invalid sequence as U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

// The text before the first "\n", one "\r" at its end removed.
std::string_view first_line(std::string_view text);

}  // namespace mossling
