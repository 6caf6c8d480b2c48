/*
 * Makes Ed25519 key pairs and writes public keys and signature files in minisign's text format,
 * plus the JSON manifest that carries a signature. A generated key is passed to the signing and
 * key-file functions, which join a two-letter algorithm mark, the key id and the raw key or
 * signature before encoding them. The finished signature file is then encoded once more for the
 * manifest.
 */
#include "minisign_signer.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace update_standin {
namespace {

void ensure_sodium() {
  // sodium_init() returns 1 when it has already run, so repeated calls pass.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string hex;
  // Printed from the last byte to the first, as a little-endian number: bytes 01 to 08 give
  // 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) hex += fmt::format("{:02X}", id[i]);
  return hex;
}

// The view does not own the bytes, so the array has to outlive it.
template <std::size_t N>
std::string_view view(const std::array<std::uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

std::string detached(const SigningKey& key, std::string_view message) {
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret_key.data());
  return std::string(view(sig));
}

}  // namespace

std::string base64(std::string_view bytes) {
  ensure_sodium();
  // The computed length includes a closing NUL, which the resize below removes: 42 bytes need 57
  // here and leave 56 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

SigningKey generate_signing_key() {
  ensure_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string public_key_file(const SigningKey& key) {
  return fmt::format("untrusted comment: minisign public key: {}\n{}\n", key_id_text(key.key_id),
                     base64(std::string("Ed") + std::string(view(key.key_id)) + std::string(view(key.public_key))));
}

std::string public_key_setting(const SigningKey& key) { return base64(public_key_file(key)); }

std::string sign_file(const SigningKey& key, std::string_view data, bool prehashed,
                      std::string_view trusted_comment) {
  ensure_sodium();
  std::string signature;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    signature = detached(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  } else {
    signature = detached(key, data);
  }
  // 2 + 8 + 64 = 74 bytes, or 100 base64 characters.
  const std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(view(key.key_id)) + signature;
  // Covers the raw signature followed by the comment's text, without its "trusted comment: "
  // label, so changing either breaks this second signature. The comment must stay on one line,
  // since the file is read by lines.
  const std::string global = detached(key, signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: signature from the update stand-in\n{}\ntrusted comment: {}\n{}\n",
                     base64(line), trusted_comment, base64(global));
}

std::string release_comment(std::string_view version, std::string_view target, std::string_view arch) {
  return fmt::format("timestamp:1764000000\tfile:mossling\tversion:{}\ttarget:{}\tarch:{}", version, target, arch);
}

std::string sign_release(const SigningKey& key, std::string_view data, std::string_view version,
                         std::string_view target, std::string_view arch) {
  return sign_file(key, data, true, release_comment(version, target, arch));
}

std::string release_manifest(std::string_view version, std::string_view notes, std::string_view pub_date,
                             std::string_view url, std::string_view signature_file,
                             std::optional<std::uint64_t> size) {
  // The ordered type keeps the keys in the order they are added here.
  nlohmann::ordered_json m;
  m["version"] = version;
  m["notes"] = notes;
  m["pub_date"] = pub_date;
  m["url"] = url;
  m["signature"] = base64(signature_file);
  if (size) m["size"] = *size;
  return m.dump();
}

}  // namespace update_standin
