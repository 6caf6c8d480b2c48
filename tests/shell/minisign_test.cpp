// Update signatures in the minisign format, with key pairs made in the test.
#include <gtest/gtest.h>

#include <string>

#include "minisign_signer.hpp"
#include "shell/minisign.hpp"

namespace mossling {
namespace {

using update_standin::SigningKey;

const std::string kArtifact = "#!/bin/sh\necho new version\n";

// The index counts from 0, so 2 is the trusted comment of a signature file. The text is expected
// to end in a newline, since the loop stops once start has moved past the last one. The new line
// is given without its newline, which is added here.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; start < text.size(); ++i) {
    const std::size_t nl = text.find('\n', start);
    out += i == index ? line : text.substr(start, nl - start);
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Takes the key through its setting text and the signature through its file text, so a case covers
// both parsers as well as the check. The first step that fails gives the error.
Result<void> verify(const SigningKey& trusted, const std::string& signature_file, const std::string& data) {
  Result<MinisignPublicKey> key = decode_update_public_key(update_standin::public_key_setting(trusted));
  if (!key) return Err{key.error()};
  Result<MinisignSignature> sig = parse_minisign_signature(signature_file);
  if (!sig) return Err{sig.error()};
  return verify_minisign(*key, *sig, data);
}

TEST(Minisign, OnlyASignatureByTheTrustedKeyOverTheSameBytesVerifies) {
  const SigningKey trusted = update_standin::generate_signing_key();
  SigningKey other = update_standin::generate_signing_key();
  SigningKey same_id = update_standin::generate_signing_key();
  // A different key pair under the trusted id gets past the comparison of ids, so the refusal has
  // to come from the signature itself.
  same_id.key_id = trusted.key_id;
  // The last argument chooses what is signed: true for the digest ("ED"), false for the file's own
  // bytes ("Ed").
  const std::string prehashed = update_standin::sign_file(trusted, kArtifact, true);

  const struct {
    const char* what;
    std::string signature_file;
    std::string data;
    std::string error;  // empty: verifies
  } cases[] = {
      {"\"ED\": the BLAKE2b-512 digest signed", prehashed, kArtifact, ""},
      {"\"Ed\": the file itself signed", update_standin::sign_file(trusted, kArtifact, false), kArtifact, ""},
      {"an empty file", update_standin::sign_file(trusted, "", true), "", ""},
      {"tampered artifact", prehashed, kArtifact + " ", "the signature does not match the file"},
      {"tampered legacy artifact", update_standin::sign_file(trusted, kArtifact, false), "x" + kArtifact,
       "the signature does not match the file"},
      {"another key's id", update_standin::sign_file(other, kArtifact, true), kArtifact,
       "the signature was made with key "},
      {"the trusted key id on another key", update_standin::sign_file(same_id, kArtifact, true), kArtifact,
       "the signature does not match the file"},
      {"trusted comment changed after signing",
       replace_line(prehashed, 2, "trusted comment: timestamp:1764000000\tfile:other"), kArtifact,
       "the signature's trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<void> r = verify(trusted, c.signature_file, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // Compared by prefix because the message about another key goes on after the expected text,
      // and the ids are made anew on each run.
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
}

TEST(Minisign, MalformedSignatureFilesAreRefused) {
  const SigningKey key = update_standin::generate_signing_key();
  const std::string good = update_standin::sign_file(key, kArtifact);
  // Two letters and 72 bytes make 74, the length of a real signature line (2 for the algorithm, 8
  // for the key id, 64 for the signature), so the algorithm is the one thing wrong with it.
  const std::string algorithm_x = update_standin::base64("EX" + std::string(72, 'a'));
  for (const std::string& bad : {std::string(), replace_line(good, 0, "comment: x"),
                                 replace_line(good, 1, "not base64!"), replace_line(good, 1, algorithm_x),
                                 replace_line(good, 3, update_standin::base64("short")), good + "extra\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_minisign_signature(bad));
  }
}

// A key file of 114 bytes becomes 114 / 3 * 4 = 152 base64 characters without padding.
TEST(Minisign, TheKeySettingIsA152CharacterBase64TextOfTheKeyFile) {
  const SigningKey key = update_standin::generate_signing_key();
  const std::string setting = update_standin::public_key_setting(key);
  ASSERT_EQ(setting.size(), 152u);
  Result<MinisignPublicKey> parsed = decode_update_public_key(setting);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->key_id, key.key_id);
  EXPECT_EQ(parsed->key, key.public_key);
  EXPECT_TRUE(update_standin::public_key_file(key).starts_with(
      "untrusted comment: minisign public key: " + key_id_hex(key.key_id) + "\n"));

  const std::string file = update_standin::public_key_file(key);
  // Several of these settings keep the right length so that a later check has to refuse them: 151
  // letters and "!" are 152 characters, and 114 times "k" encodes to 152. A key line holds 2 + 8 +
  // 32 = 42 bytes; "Ed" with 39 more is 41, which still encodes to 56 characters, so the missing
  // byte shows after decoding and not in the length of the text.
  const struct {
    const char* what;
    std::string setting;
  } malformed[] = {
      {"not base64", std::string(151, 'A') + "!"},
      {"the key file itself, not its base64", file},
      {"152 characters of something else", update_standin::base64(std::string(114, 'k'))},
      {"a key line of another algorithm",
       update_standin::base64(replace_line(file, 1, update_standin::base64("EX" + std::string(40, 'k'))))},
      {"a key line one byte short",
       update_standin::base64(replace_line(file, 1, update_standin::base64("Ed" + std::string(39, 'k'))))},
      {"empty", ""},
  };
  for (const auto& m : malformed) {
    SCOPED_TRACE(m.what);
    Result<MinisignPublicKey> r = decode_update_public_key(m.setting);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the update public key ")) << r.error();
  }
}

}  // namespace
}  // namespace mossling
