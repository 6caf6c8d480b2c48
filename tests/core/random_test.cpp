/*
 * Checks the form of random identifiers and hex strings, and that 64 UUIDs in a row do not repeat.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace mossling {
namespace {

TEST(Random, UuidsAreVersionFourAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Result<std::string> id = new_uuid_v4();
    ASSERT_TRUE(id.ok()) << id.error();
    // The fixed 4 is the version digit; [89ab] is the variant, whose top two bits are 10.
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Random, HexHasTwoDigitsPerByte) {
  Result<std::string> hex = random_hex(32);
  ASSERT_TRUE(hex.ok());
  EXPECT_TRUE(std::regex_match(*hex, std::regex("[0-9a-f]{64}"))) << *hex;
  EXPECT_EQ(random_hex(0).value(), "");
}

}  // namespace
}  // namespace mossling
