// Device signatures, ids and tokens of the WebSocket connect, checked against
// the golden vector the interface checks too.
#include "ws_device_auth.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ws_test_client.hpp"

namespace tidewell_standin {
namespace {

// The public key of golden_device(): 32 raw bytes as 43 base64url characters without padding.
constexpr const char* kGoldenKey = "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg";
constexpr const char* kGoldenId = "56475aa75463474c0285df5dbf2bcab73da651358839e9b77481b2eab107708c";
// In the order in which connect_params() joins the scopes for signing.
const std::vector<std::string> kScopes = {"operator.admin", "operator.read", "operator.write", "operator.approvals",
                                          "operator.pairing"};

// Checks against fixed strings as well as the test client's signer, so an error common to signer
// and verifier would still show.
TEST(DeviceAuth, GoldenVectorVerifiesAndTamperingFails) {
  auto key = base64url_decode(kGoldenKey);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  // The id is the hash of the 32 decoded bytes, not of the base64url text.
  EXPECT_EQ(sha256_hex(*key), kGoldenId);
  EXPECT_EQ(base64url_encode(*key), kGoldenKey);
  EXPECT_EQ(standin_test::golden_device().public_key, kGoldenKey);

  struct Case {
    std::string token, nonce, signature;
  } cases[] = {
      {"shared-token", "nonce-123",
       "rZfB3Xt6dRKlQjH-AWeQDFEoN6Tt6V23Qkg32enLUJzIYZNo6BH_PPP1ZBFZSZ14J9S8695CWE_9Sd3mwntUBQ"},
      {"", "", "z-_y-X4H-Dg-Jih6UjMTEf877bjPiL9QqlxdZv4SljLP6ZUr8p9hCCy9HrOvmBLAXKtgL4NMZcUBvTbP9rCJAw"},
  };
  for (const auto& c : cases) {
    SignedConnect f{kGoldenId, "tidewell-control-ui", "webchat", "operator", kScopes, 1700000000000, c.token, c.nonce};
    std::string text = device_signed_text(f);
    auto sig = base64url_decode(c.signature);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(ed25519_verify(*key, text, *sig)) << text;
    // Ed25519 signatures are deterministic, so the signer must give this exact string and not just
    // one that verifies.
    EXPECT_EQ(standin_test::sign_text(standin_test::golden_device(), text), c.signature);
    // One millisecond more changes the signed text, so the old signature must no longer fit.
    f.signed_at += 1;
    EXPECT_FALSE(ed25519_verify(*key, device_signed_text(f), *sig));
  }
  SignedConnect empty{kGoldenId, "tidewell-control-ui", "webchat", "operator", kScopes, 1700000000000, "", ""};
  std::string text = device_signed_text(empty);
  // 16 characters: a bar, 13 digits and two bars. An empty token and an empty nonce keep their
  // separators.
  EXPECT_EQ(text.substr(text.size() - 16), "|1700000000000||");
}

TEST(DeviceAuth, Base64urlAcceptsPaddingAndRefusesOtherAlphabets) {
  EXPECT_EQ(base64url_decode("AQI"), std::string("\x01\x02"));
  EXPECT_EQ(base64url_decode("AQI="), std::string("\x01\x02"));
  // Plus and slash belong to the standard base64 alphabet; the URL-safe one has minus and
  // underscore instead.
  EXPECT_FALSE(base64url_decode("A+I/"));
  EXPECT_FALSE(base64url_decode("not base64!"));
}

// The last argument of issue() asks for rotation: false gives back the token already issued, true
// replaces it.
TEST(DeviceAuth, IssuedTokensAreStablePersistedPrivateAndRevocable) {
  standin_test::TempDir home;
  DeviceTokenStore store(home.path());
  auto first = store.issue(kGoldenId, "operator", kScopes, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(looks_like_device_token(*first));
  EXPECT_EQ(*store.issue(kGoldenId, "operator", kScopes, false), *first);
  // A second store on the same home can know the token only if the first one wrote it to disk.
  EXPECT_TRUE(DeviceTokenStore(home.path()).is_valid(kGoldenId, "operator", *first));
  EXPECT_FALSE(store.is_valid("other", "operator", *first));
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto rotated = store.issue(kGoldenId, "operator", kScopes, true);
  EXPECT_NE(*rotated, *first);
  EXPECT_FALSE(store.is_valid(kGoldenId, "operator", *first));
  // One and not two, because the rotation already replaced the first token.
  EXPECT_EQ(*store.revoke_all(), 1);
  EXPECT_FALSE(store.is_valid(kGoldenId, "operator", *rotated));
}

}  // namespace
}  // namespace tidewell_standin
