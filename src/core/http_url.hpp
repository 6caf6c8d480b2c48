#pragma once
// The plain-HTTP URLs our loopback clients talk to (the gateway's base URL
// and the paths below it): http://<host>[:<port>][/<path>], no credential,
// no TLS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string target;  // the path and query, "/" when the URL has none
};

// Nothing when `url` is not of that form: another scheme, no host, or a port
// that is not a number from 0 to 65535.
std::optional<HttpUrl> parse_http_url(std::string_view url);

}  // namespace mossling
