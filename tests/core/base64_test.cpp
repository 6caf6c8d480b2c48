/*
 * Checks base64_encode and base64_decode against each other on padded and unpadded input, then
 * checks the exact error for each kind of malformed text.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
  // The last pair reaches both non-alphanumeric symbols: bytes fb ff 00 split into the six-bit
  // values 62, 63, 60 and 0. Its explicit length keeps the trailing zero byte.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    Result<std::string> decoded = base64_decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, DecodingIsStrict) {
  // A length that is not a multiple of 4 is reported before any symbol. In "Zh==", h is 33
  // (100001), whose low four bits belong to no byte and must be zero.
  const std::pair<const char*, const char*> bad[] = {
      {"Zg", "Invalid input length 2"},
      {"Zg=", "Invalid input length 3"},
      {"Zg==\n", "Invalid input length 5"},
      {"Zm9v\nYmFy", "Invalid input length 9"},
      {"Zm 9", "Invalid symbol 32, offset 2"},
      {"Zm-9", "Invalid symbol 45, offset 2"},
      {"Zg=a", "Invalid symbol 61, offset 2"},
      {"Zg==Zm8=", "Invalid symbol 61, offset 2"},
      {"====", "Invalid symbol 61, offset 0"},
      {"Z===", "Invalid symbol 61, offset 1"},
      {"Zh==", "Invalid last symbol 104, offset 1"},
      {"Zm9=", "Invalid last symbol 57, offset 2"},
  };
  for (const auto& [text, error] : bad) {
    Result<std::string> decoded = base64_decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
}  // namespace mossling
