#pragma once
// Signatures of update artifacts in the minisign format, checked with
// Ed25519. A public key is carried as one base64 text that encodes the whole
// public-key file (its comment line and its key line); a signature file has
// an untrusted comment, the signature line, a trusted comment and the global
// signature over the signature and the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 digest of the file; "Ed": the
  // file itself.
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; errors name `what`.
Result<std::string> decode_base64(std::string_view text, std::string_view what);
std::string encode_base64(std::string_view bytes);

// The text of a public-key file: a comment line, then base64("Ed" ‖ key id ‖ key).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The key as the update settings carry it: base64 of the public-key file.
Result<MinisignPublicKey> decode_update_public_key(std::string_view base64_text);

// The text of a signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `data` against `signature` made with `key`: the key ids must match,
// the signature must verify over the data (or its digest), and the global
// signature must verify over the signature and the trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data);

// verify_minisign for the `size` bytes of the open file `fd`, read where they
// lie: a prehashed signature's digest is taken block by block, the file
// itself is mapped for one that signs it whole; neither is copied into memory.
Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                                  std::uint64_t size);

// The key id as minisign prints it: the eight bytes read as a little-endian
// number, in upper-case hexadecimal.
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

}  // namespace mossling
