/*
 * Finds the pairing token a request presents and decides whether a table of issued tokens accepts
 * it now. presented_token takes the text from the Authorization header or else the query, and
 * token_accepted_until compares it with the entries and tells until when it holds. Each entry
 * carries an owner epoch; revoke_pairing_tokens raises the shared counter, so entries of earlier
 * epochs fail once the caller passes the current one.
 */
#include "proxy/proxy_state.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "core/env.hpp"

namespace mossling {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

std::atomic<std::uint64_t> owner_epoch{0};

bool is_header_text(std::string_view value) {
  // Unsigned, so bytes above 127 compare as large values and are refused, not taken for negative
  // ones.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::optional<std::string> query_token(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "token") {
      // The first token piece wins, even an empty one, and nothing is percent-decoded:
      // "/ws?a=1&token=x%20y" gives "x%20y".
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Equal length and bytes; the time taken depends on the lengths only.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

std::uint64_t pairing_owner_epoch() { return owner_epoch.load(); }

void revoke_pairing_tokens() { RelayRegistry::close_revoked(++owner_epoch); }

std::uint16_t proxy_port_setting() {
  const std::optional<std::string> text = env_text("MOSSLING_PROXY_PORT");
  if (!text) return kProxyPort;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be a port number: "80x", "0" and "70000" all fall back to kProxyPort.
  if (ec != std::errc() || ptr != end || value == 0 || value > 65535) return kProxyPort;
  return static_cast<std::uint16_t>(value);
}

std::uint64_t unix_seconds(SystemTime t) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::optional<std::string> presented_token(const std::optional<std::string>& authorization,
                                           std::string_view target) {
  if (authorization && is_header_text(*authorization)) {
    const std::string_view value = *authorization;
    if (value.starts_with(kBearerPrefix)) return std::string(value.substr(kBearerPrefix.size()));
    // A bare "Bearer" counts as an empty token, so the query is not consulted; other schemes fall
    // through to it.
    if (value == kBearerPrefix.substr(0, kBearerPrefix.size() - 1)) return std::string();
  }
  return query_token(target);
}

std::optional<std::uint64_t> token_accepted_until(const std::vector<PairingToken>& table, std::string_view token,
                                                  std::uint64_t now_seconds, std::uint64_t owner_epoch) {
  bool accepted = false;
  std::uint64_t until = 0;
  for (const PairingToken& entry : table) {
    if (entry.owner_epoch != owner_epoch) continue;
    // An entry issued after now_seconds, as when the clock was set back, has age 0; the unsigned
    // subtraction would wrap.
    const std::uint64_t age = now_seconds >= entry.issued_at ? now_seconds - entry.issued_at : 0;
    const std::uint64_t lifetime =
        entry.device_name ? kDeviceTokenLifetimeSeconds : kShortTokenLifetimeSeconds;
    // No early exit: how long a check takes says nothing about where a match lies.
    const bool match = constant_time_equal(entry.token, token) && age <= lifetime;
    accepted |= match;
    // A failed match multiplies to 0 and leaves until unchanged. Issued at 1000 with a lifetime of
    // 300, a match gives 1300, the last second still accepted.
    until = std::max(until, (entry.issued_at + lifetime) * static_cast<std::uint64_t>(match));
  }
  if (!accepted) return std::nullopt;
  return until;
}

bool token_accepted(const std::vector<PairingToken>& table, std::string_view token,
                    std::uint64_t now_seconds, std::uint64_t owner_epoch) {
  return token_accepted_until(table, token, now_seconds, owner_epoch).has_value();
}

}  // namespace mossling
