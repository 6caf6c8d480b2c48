#pragma once
// The signing side of the update stand-in: a fresh Ed25519 key pair per test
// (no signing key is ever stored), its public key in the form the updater's
// settings take, and minisign signature files over artifacts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update_standin {

struct SigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

SigningKey generate_signing_key();

// The public-key file: "untrusted comment: minisign public key: <ID>\n" and
// base64("Ed" ‖ key id ‖ key) "\n" (114 bytes).
std::string public_key_file(const SigningKey& key);
// That file in base64 (152 characters): MOSSLING_UPDATE_PUBKEY.
std::string public_key_setting(const SigningKey& key);

// A minisign signature file over `data`: "ED" signs its BLAKE2b-512 digest,
// "Ed" (prehashed false) the data itself.
std::string sign_file(const SigningKey& key, std::string_view data, bool prehashed = true,
                      std::string_view trusted_comment = "timestamp:1764000000\tfile:mossling");

// The trusted comment of a release's signature: minisign's usual timestamp
// and file name, then the version and the platform it is for,
// "timestamp:<t>\tfile:mossling\tversion:<version>\ttarget:<target>\tarch:<arch>".
std::string release_comment(std::string_view version, std::string_view target = "linux",
                            std::string_view arch = "x86_64");

// The signature file of one release: `data` signed with the release's trusted comment.
std::string sign_release(const SigningKey& key, std::string_view data, std::string_view version,
                         std::string_view target = "linux", std::string_view arch = "x86_64");

std::string base64(std::string_view bytes);

// The service's answer for one release: {version, notes, pub_date, url,
// signature} with the signature file in base64, and `size` when given.
std::string release_manifest(std::string_view version, std::string_view notes, std::string_view pub_date,
                             std::string_view url, std::string_view signature_file,
                             std::optional<std::uint64_t> size = std::nullopt);

}  // namespace update_standin
