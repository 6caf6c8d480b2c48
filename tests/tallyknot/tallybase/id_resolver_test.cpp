// Indexes and identifier prefixes as the user types them.

#include <gtest/gtest.h>

#include "tallybase/id_resolver.hpp"
#include "tallybase/tallybase_error.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

using testing::utc;

// Store order differs from display order on purpose: display order is by due date.
std::vector<ReminderItem> fixture() {
  const auto make = [](std::string id, int hour) {
    ReminderItem item;
    item.id = std::move(id);
    item.title = "t";
    item.dueDate = utc(2026, 1, 4, hour);
    return item;
  };
  return {make("B0B0CAFE-0003", 11), make("4A83F0A0-0002", 10), make("4A83E1C2-0001", 9)};
}

std::vector<std::string> resolvedIds(const std::vector<std::string>& inputs,
                                     const std::vector<ReminderItem>& items) {
  std::vector<std::string> ids;
  for (const ReminderItem& item : IDResolver::resolve(inputs, items)) ids.push_back(item.id);
  return ids;
}

TEST(IDResolver, ResolvesIndexesAndPrefixes) {
  const struct {
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
  } cases[] = {
      {{"1", "3", "+2"}, {"4A83E1C2-0001", "B0B0CAFE-0003", "4A83F0A0-0002"}},
      {{"4a83e"}, {"4A83E1C2-0001"}},
      {{" b0b0 "}, {"B0B0CAFE-0003"}},
      {{"2", "2"}, {"4A83F0A0-0002", "4A83F0A0-0002"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvedIds(c.inputs, fixture()), c.expected);
}

TEST(IDResolver, FailuresQuoteTheTrimmedInput) {
  const struct {
    std::vector<std::string> inputs;
    TallybaseError expected;
  } cases[] = {
      {{"0"}, TallybaseError::invalidIdentifier("0")},
      {{"4"}, TallybaseError::invalidIdentifier("4")},
      {{"-1"}, TallybaseError::invalidIdentifier("-1")},
      {{""}, TallybaseError::invalidIdentifier("")},
      {{" 4a8 "}, TallybaseError::invalidIdentifier("4a8")},
      // Three user-perceived characters, six code points.
      {{"e\xCC\x81" "e\xCC\x81" "e\xCC\x81"},
       TallybaseError::invalidIdentifier("e\xCC\x81" "e\xCC\x81" "e\xCC\x81")},
      {{" zzzz "}, TallybaseError::reminderNotFound("zzzz")},
      {{"4a83"}, TallybaseError::ambiguousIdentifier("4a83", {"4A83E1C2-0001", "4A83F0A0-0002"})},
      // The first failure ends the run.
      {{"1", "0", "zzzz"}, TallybaseError::invalidIdentifier("0")},
  };
  for (const auto& c : cases) {
    try {
      IDResolver::resolve(c.inputs, fixture());
      ADD_FAILURE() << "no error for " << c.expected.what();
    } catch (const TallybaseError& error) {
      EXPECT_EQ(error, c.expected) << error.what();
    }
  }
}

TEST(IDResolver, DigitsAreIndexesUnlessBeyondSixtyFourBits) {
  std::vector<ReminderItem> items = fixture();
  items[0].id = "12345678901234567890-ABCD";
  // An all-digit input is an index even when an identifier starts with it.
  EXPECT_THROW(IDResolver::resolve({"1234"}, items), TallybaseError);
  // Too large for 64 bits: a prefix.
  EXPECT_EQ(resolvedIds({"12345678901234567890"}, items),
            std::vector<std::string>{"12345678901234567890-ABCD"});
}

}  // namespace
}  // namespace tallybase
