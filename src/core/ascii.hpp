#pragma once
// ASCII-only character tests and case mapping, for names and protocol words
// that must never depend on the locale or on Unicode tables.
#include <string>
#include <string_view>

namespace mossling {

constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A..Z become a..z; every other byte stays.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace mossling
