/*
 * Turns a request's peer address, or the forwarded one when the peer is loopback, into the bucket
 * key its limits count under. Addresses are parsed and written out again, so different spellings
 * of one IPv6 network share a bucket.
 */
#include "proxy/client_origin.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "proxy/proxy_http.hpp"

namespace mossling {
namespace {

// The address as the bucket names it: IPv4 as written, IPv6 by its /64
// network. Nothing when `text` is no address.
std::optional<std::string> client_address_key(std::string_view text) {
  const std::string address(text);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
  // Clears the last 8 bytes, so addresses that agree in their first 8 give one key.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  std::array<char, INET6_ADDRSTRLEN> out{};
  ::inet_ntop(AF_INET6, bytes.data(), out.data(), out.size());
  return fmt::format("{}/64", out.data());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ClientOrigin client_origin_of(const ProxyRequest& request) {
  if (!request.peer_is_loopback) {
    // A text that does not parse, such as an IPv6 address with a %scope suffix, is its own key.
    const std::string key = client_address_key(request.peer_address).value_or(request.peer_address);
    return {key, key, false};
  }
  if (request.forwarded_client) {
    if (std::optional<std::string> key = client_address_key(trimmed(*request.forwarded_client))) {
      // The prefix keeps this bucket apart from that of a direct peer with the same address.
      return {fmt::format("tunnel {}", *key), fmt::format("{} (through the tunnel)", *key), false};
    }
  }
  return {"tunnel", "the tunnel", true};
}

}  // namespace mossling
