/*
 * Turns minisign text into fixed-size keys and signatures, and checks data in memory or an open
 * file against them. The parsers split the text into lines, decode the base64 ones and copy fields
 * out only after the lengths are checked. Both verifiers compare key ids first, then choose the
 * raw bytes or their digest as the signed message, and end in the same two-step signature check.
 * Refusals travel as Result errors; only a libsodium that will not start throws.
 */
#include "shell/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/os_error.hpp"

namespace mossling {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads arriving together, and keeps the
// outcome, so after a failure each later call throws too. A return of 1 means already initialised,
// hence the test for >= 0.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

// The lines of a small text file, without their line ends; a final line end
// does not make an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller's buffer must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Text that stops without a line end still yields its last line: "a\nb" and "a\r\nb\n" both
    // give "a" and "b". A further blank line does count, as "a\nb\n\n" gives three.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads exactly N bytes whatever the length of `from`, so callers must have checked the size
// beforehand.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> decode_base64(std::string_view text, std::string_view what) {
  ensure_sodium();
  // Room for the decoded bytes plus three spare: 56 characters get a buffer of 45, and the 42
  // bytes of a key line fit. `len` then trims it.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end must also be compared with the end of the text. Otherwise trailing junk would pass.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err{fmt::format("{} is not valid base64", what)};
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  ensure_sodium();
  // The macro counts the terminating NUL: 42 bytes need 56 characters, so 57 are allocated and one
  // is cut off below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return Err{"the public key is not a minisign public-key file"};
  }
  Result<std::string> raw = decode_base64(lines[1], "the public key's key line");
  if (!raw) return Err{raw.error()};
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42; the fixed offsets below rely on this
  // check.
  if (raw->size() != 42 || !raw->starts_with("Ed")) {
    return Err{"the public key is not an Ed25519 minisign key"};
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignPublicKey> decode_update_public_key(std::string_view base64_text) {
  Result<std::string> file = decode_base64(base64_text, "the update public key");
  if (!file) return Err{file.error()};
  // The key line inside the file is base64 of its own, so the key is decoded twice. The parsed key
  // holds copies, and `file` may go away afterwards.
  Result<MinisignPublicKey> key = parse_minisign_public_key(*file);
  if (!key) return Err{fmt::format("the update public key is malformed: {}", key.error())};
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return Err{"the signature is not a minisign signature file"};
  }
  Result<std::string> raw = decode_base64(lines[1], "the signature line");
  if (!raw) return Err{raw.error()};
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74. The two spellings differ only
  // in case, and that case decides later what the signature is checked over.
  if (raw->size() != 74 || (!raw->starts_with("Ed") && !raw->starts_with("ED"))) {
    return Err{"the signature is not an Ed25519 minisign signature"};
  }
  Result<std::string> global = decode_base64(lines[3], "the global signature");
  if (!global) return Err{global.error()};
  if (global->size() != 64) return Err{"the global signature has the wrong length"};

  MinisignSignature sig;
  sig.prehashed = raw->starts_with("ED");
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(sig.global_signature, *global);
  return sig;
}

namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// Matching ids only show that the right key was picked; the proof is left to check_signatures.
// Testing them first lets the error name both keys instead of reporting a plain mismatch.
Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id == signature.key_id) return {};
  return Err{fmt::format("the signature was made with key {}, not with the trusted key {}",
                         key_id_hex(signature.key_id), key_id_hex(key.key_id))};
}

// The signature over `signed_bytes` (the file, or its digest), then the
// global signature over the signature and the trusted comment.
Result<void> check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                              std::string_view signed_bytes) {
  if (crypto_sign_verify_detached(signature.signature.data(), bytes_of(signed_bytes), signed_bytes.size(),
                                  key.key.data()) != 0) {
    return Err{"the signature does not match the file"};
  }
  // The message is the 64 raw signature bytes directly followed by the comment without its prefix
  // or line end. This ties the comment to this one signature, so a comment taken from another file
  // fails.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message),
                                  global_message.size(), key.key.data()) != 0) {
    return Err{"the signature's trusted comment does not verify"};
  }
  return {};
}

std::string_view digest_view(const Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// BLAKE2b-512 of the file's first `size` bytes, read a block at a time.
Result<Digest> file_digest(int fd, std::uint64_t size) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> block(1 << 20);
  // `at` moves by what was really read, so a short read just continues from there. With 2.5 MiB
  // the full reads are 1 MiB, 1 MiB and 512 KiB.
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
    // pread takes its own offset, so the descriptor's file position neither matters nor changes.
    const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{fmt::format("the downloaded file cannot be read: {}", last_os_error_text())};
    // End of file before `size` bytes must be an error: `at` would stop advancing and the loop
    // would never end.
    if (n == 0) return Err{"the downloaded file is shorter than what arrived"};
    crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view data) {
  ensure_sodium();
  if (Result<void> ok = check_key_id(key, signature); !ok) return ok;
  if (!signature.prehashed) return check_signatures(key, signature, data);
  // Unkeyed and of the same length as in file_digest, so both verifiers reach the same digest for
  // the same bytes.
  Digest digest{};
  crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0);
  return check_signatures(key, signature, digest_view(digest));
}

Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd,
                                  std::uint64_t size) {
  ensure_sodium();
  if (Result<void> ok = check_key_id(key, signature); !ok) return ok;
  if (signature.prehashed) {
    Result<Digest> digest = file_digest(fd, size);
    if (!digest) return Err{digest.error()};
    return check_signatures(key, signature, digest_view(*digest));
  }
  // A signature over the file itself needs it whole at once: mapped, so the
  // pages are the file's own and nothing is copied.
  if (size == 0) return check_signatures(key, signature, {});
  // mmap refuses a length of zero, which is why an empty file is answered before this point.
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return Err{fmt::format("the downloaded file cannot be read: {}", last_os_error_text())};
  // The view points into the mapping, so the check has to finish before munmap.
  Result<void> ok = check_signatures(key, signature, std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, static_cast<std::size_t>(size));
  return ok;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  std::string hex;
  // Counts down from the last byte; testing before decrementing lets the unsigned index stop after
  // 0. Bytes 01 02 03 04 05 06 07 08 give 0807060504030201, and the padding to two digits keeps
  // the length at 16.
  for (std::size_t i = key_id.size(); i-- > 0;) hex += fmt::format("{:02X}", key_id[i]);
  return hex;
}

}  // namespace mossling
