/*
 * Splits a plain HTTP address at its first slash into authority and target, then splits the
 * authority at its last colon into host and port.
 */
#include "core/http_url.hpp"

#include <charconv>

namespace mossling {

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  HttpUrl out;
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::size_t colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.port);
    // from_chars stops at the first non-digit, so "80a" is caught by `end`, while 65536 overflows
    // the 16-bit port and is caught by `ec`.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace mossling
