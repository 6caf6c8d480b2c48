#pragma once
// Device identities of WebSocket clients: the Ed25519 signature over the
// connect text, the device id as the SHA-256 of the public key, and the device
// tokens this gateway issues. Issued tokens are kept in
// ~/.tidewell/standin-device-tokens.json (created 0600) so they outlive a
// restart of the gateway.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tidewell_standin {

// Base64url; trailing "=" padding is accepted but not required.
std::optional<std::string> base64url_decode(std::string_view text);
// Base64url without padding.
std::string base64url_encode(std::string_view bytes);
// Lowercase hex.
std::string sha256_hex(std::string_view bytes);
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);
// Base64url of `bytes` random bytes.
std::string random_b64url(std::size_t bytes);
// Whether a text has the shape of the tokens issue() hands out.
bool looks_like_device_token(std::string_view text);

struct SignedConnect {
  std::string device_id;
  std::string client_id;
  std::string client_mode;
  std::string role;
  std::vector<std::string> scopes;
  std::int64_t signed_at = 0;
  std::string token;  // auth.token, or empty
  std::string nonce;
};

// "v2|<device>|<client>|<mode>|<role>|<scopes,>|<signedAt>|<token>|<nonce>"
std::string device_signed_text(const SignedConnect& fields);

class DeviceTokenStore {
 public:
  explicit DeviceTokenStore(std::filesystem::path home);

  const std::filesystem::path& path() const { return path_; }
  // The kept token of (device, role), or a fresh one when there is none or
  // `rotate` is set; the granted scopes are stored with it.
  mossling::Result<std::string> issue(const std::string& device_id, const std::string& role,
                                      const std::vector<std::string>& scopes, bool rotate);
  bool is_valid(const std::string& device_id, const std::string& role, std::string_view token) const;
  // Forgets every issued token; answers how many there were.
  mossling::Result<int> revoke_all();

 private:
  std::filesystem::path path_;
};

}  // namespace tidewell_standin
