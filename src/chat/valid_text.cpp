#include "chat/valid_text.hpp"

#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {

std::string_view trim_valid_utf8_ws(std::string_view s) {
  s = trim_start_unicode_ws(s);
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    // Step back over continuation bytes to the start of the last character.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_white_space(decode_utf8(s.substr(start)).cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace mossling
