#include "core/redact.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(Masked, EveryOccurrenceAndNothingForAnEmptySecret) {
  EXPECT_EQ(masked("a 'k1' b k1", "'k1'"), "a *** b k1");
  EXPECT_EQ(masked("k1k1", "k1"), "******");
  EXPECT_EQ(masked("x", ""), "x");
  // A secret that the mask itself would complete is not found again.
  EXPECT_EQ(masked("**k", "*k"), "****");
}

}  // namespace
}  // namespace mossling
