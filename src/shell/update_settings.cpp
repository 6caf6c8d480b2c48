/*
 * Settles where updates are looked for and which key must verify them, and judges URLs for that
 * purpose. resolve_update_settings() checks the endpoint's address, then decodes the key, then
 * looks at the two as a pair. The URL tests share url_parts(), which splits off scheme and host by
 * hand. fill_update_endpoint() turns the accepted template into the address to request.
 */
#include "shell/update_settings.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/env.hpp"

namespace mossling {

const char kBuiltInUpdateEndpoint[] = MOSSLING_UPDATE_ENDPOINT_DEFAULT;
const char kBuiltInUpdatePublicKey[] = MOSSLING_UPDATE_PUBKEY_DEFAULT;

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<UrlParts> url_parts(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = lower(authority.substr(1, close - 1));
  } else {
    parts.host = lower(authority.substr(0, authority.find(':')));
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The leading dot matters: without it a host such as notinvalid would match.
bool reserved_host(const std::string& host) { return host == "invalid" || host.ends_with(".invalid"); }

}  // namespace

bool is_loopback_url(std::string_view url) {
  std::optional<UrlParts> parts = url_parts(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && loopback_host(parts->host);
}

Result<void> check_update_url(std::string_view url) {
  std::optional<UrlParts> parts = url_parts(url);
  if (!parts) return Err{fmt::format("not a web address: {}", url)};
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && loopback_host(parts->host)) return {};
  return Err{fmt::format("updates are fetched over https only: {}", url)};
}

Result<UpdateSettings> resolve_update_settings(const std::optional<std::string>& endpoint,
                                               const std::optional<std::string>& public_key) {
  UpdateSettings settings;
  settings.endpoint = endpoint.value_or(kBuiltInUpdateEndpoint);
  if (Result<void> ok = check_update_url(settings.endpoint); !ok) {
    return Err{fmt::format("The update endpoint is refused: {}", ok.error())};
  }
  // The dereference relies on the check above, which passes only when url_parts() returns a value
  // for this text.
  settings.configured = !reserved_host(url_parts(settings.endpoint)->host);

  Result<MinisignPublicKey> built_in = decode_update_public_key(kBuiltInUpdatePublicKey);
  Result<MinisignPublicKey> key = public_key ? decode_update_public_key(*public_key) : built_in;
  if (!key) return Err{fmt::format("The update public key is refused: {}", key.error())};
  // Compared by content, so an override that repeats the built-in key counts as built in. When the
  // built-in key does not decode, no key does, and the loopback rule applies.
  const bool own_key = built_in && built_in->key == key->key && built_in->key_id == key->key_id;
  if (!own_key && !is_loopback_url(settings.endpoint)) {
    // Someone who can set our environment must not be able to point the
    // updater at their own server with their own key.
    return Err{"The update public key is refused: a key other than the built-in one is accepted only "
               "with a loopback update endpoint"};
  }
  settings.key = *key;
  return settings;
}

Result<UpdateSettings> read_update_settings() {
  return resolve_update_settings(env_text("MOSSLING_UPDATE_ENDPOINT"), env_text("MOSSLING_UPDATE_PUBKEY"));
}

// Walks the template once and does not scan inserted values again, so placeholder text inside a
// value stays as it is. With the arch x, "/{{arch}}/a" becomes "/x/a"; an unknown placeholder is
// copied character by character.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
  std::string out;
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"{{target}}", target}, {"{{arch}}", arch}, {"{{current_version}}", current_version}};
  std::size_t i = 0;
  while (i < endpoint.size()) {
    bool filled = false;
    for (const auto& [name, value] : fills) {
      if (endpoint.substr(i).starts_with(name)) {
        out += value;
        i += name.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += endpoint[i++];
  }
  return out;
}

}  // namespace mossling
