/*
 * Wraps libsodium for the encoding, hashing, signature and random-number work of device login, and
 * keeps issued tokens in a JSON file. The store holds one token per device and role, nested as
 * devices, device id, role. No copy is cached: each store call reads the file afresh, so a
 * rotation or revocation counts from the next check on. The two calls that change the file hold a
 * file lock from the read to the write, so that concurrent changes do not overwrite one another.
 */
#include "ws_device_auth.hpp"

#include <sodium.h>

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "gateway_settings.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

constexpr std::size_t kTokenBytes = 32;

// Each wrapper that calls libsodium runs this first, so callers need no setup step. A result of 1
// means already initialised and is fine; a negative one ends the process.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A missing file, one that does not parse and one whose top level is not an object all read as an
// empty store, so the next issue() starts a new document.
nlohmann::json read_store(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return nlohmann::json::object();
  auto doc = read_json5_file(path);
  if (!doc || !doc->is_object()) return nlohmann::json::object();
  return std::move(*doc);
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  ensure_sodium();
  // Decoded bytes are never longer than their base64 text, so a buffer of the text's size is
  // enough; it is cut to the real length below.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                             "=", &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // When an end pointer is passed, libsodium can stop at a foreign character and still return 0,
  // so the end must be compared with the end of the input to reject trailing junk.
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The computed length includes the terminating NUL, which is cut off here: 32 bytes need a
  // buffer of 44 and give 43 characters.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes_of(bytes), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  ensure_sodium();
  // The verify call takes bare pointers and reads fixed lengths from them, so a short key or
  // signature would be read past its end without this check.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), bytes_of(public_key)) == 0;
}

std::string random_b64url(std::size_t count) {
  ensure_sodium();
  std::string raw(count, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url_encode(raw);
}

bool looks_like_device_token(std::string_view text) {
  auto raw = base64url_decode(text);
  // The decoder skips "=", so padded text has to be ruled out separately. A matching text has 43
  // characters.
  return raw && raw->size() == kTokenBytes && text.find('=') == std::string_view::npos;
}

std::string device_signed_text(const SignedConnect& f) {
  std::string scopes;
  // Scopes are joined in the given order, and the signed bytes must match exactly, so {"a","b"}
  // and {"b","a"} give different texts. An empty list leaves an empty field between the bars.
  for (const auto& s : f.scopes) scopes += (scopes.empty() ? "" : ",") + s;
  return fmt::format("v2|{}|{}|{}|{}|{}|{}|{}|{}", f.device_id, f.client_id, f.client_mode, f.role, scopes,
                     f.signed_at, f.token, f.nonce);
}

DeviceTokenStore::DeviceTokenStore(fs::path home) : path_(tidewell_home(home) / "standin-device-tokens.json") {}

mossling::Result<std::string> DeviceTokenStore::issue(const std::string& device_id, const std::string& role,
                                                      const std::vector<std::string>& scopes, bool rotate) {
  FileLock lock(path_);
  nlohmann::json doc = read_store(path_);
  doc["version"] = 1;
  // Missing levels are created as null on the way down, so a new device or role arrives as a slot
  // that is not an object and gets a fresh token.
  nlohmann::json& slot = doc["devices"][device_id][role];
  if (!rotate && slot.is_object() && slot.contains("token") && slot["token"].is_string()) {
    std::string kept = slot["token"].get<std::string>();
    // The comparison depends on scope order. Equal scopes return without a write; different ones
    // are replaced while the token and its issue time stay.
    if (slot.value("scopes", nlohmann::json()) == nlohmann::json(scopes)) return kept;
    slot["scopes"] = scopes;
    if (auto r = write_json_file(path_, doc, 0600); !r) return mossling::Err(r.error());
    return kept;
  }
  std::string token = random_b64url(kTokenBytes);
  // The whole slot is replaced, so after a rotation the previous token no longer matches.
  slot = {{"token", token}, {"scopes", scopes}, {"issuedAtMs", now_ms()}};
  if (auto r = write_json_file(path_, doc, 0600); !r) return mossling::Err(r.error());
  return token;
}

bool DeviceTokenStore::is_valid(const std::string& device_id, const std::string& role, std::string_view token) const {
  nlohmann::json doc = read_store(path_);
  auto devices = doc.find("devices");
  if (devices == doc.end() || !devices->is_object() || !devices->contains(device_id)) return false;
  const nlohmann::json& roles = (*devices)[device_id];
  // Indexing a const JSON object with a missing key is undefined, so contains() has to come before
  // each use of roles[role].
  if (!roles.is_object() || !roles.contains(role) || !roles[role].is_object()) return false;
  auto kept = roles[role].find("token");
  return kept != roles[role].end() && kept->is_string() && same_secret(kept->get<std::string>(), token);
}

mossling::Result<int> DeviceTokenStore::revoke_all() {
  FileLock lock(path_);
  nlohmann::json doc = read_store(path_);
  int count = 0;
  if (doc.contains("devices") && doc["devices"].is_object()) {
    // Roles are counted, not devices: one device with two roles adds 2.
    for (const auto& [id, roles] : doc["devices"].items()) count += roles.is_object() ? static_cast<int>(roles.size()) : 0;
  }
  doc = {{"version", 1}, {"devices", nlohmann::json::object()}};
  if (auto r = write_json_file(path_, doc, 0600); !r) return mossling::Err(r.error());
  return count;
}

}  // namespace tidewell_standin
