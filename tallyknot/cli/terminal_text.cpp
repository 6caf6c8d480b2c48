/*
 * Copies a text byte by byte, putting U+FFFD in place of control characters.
 */
#include "cli/terminal_text.hpp"

namespace tallyknot {

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and pass the test
    // for below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      out += "\uFFFD";
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\uFFFD";  // U+0080..U+009F, the C1 controls
      // Skips the second byte, so C2 85 yields one U+FFFD.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tallyknot
