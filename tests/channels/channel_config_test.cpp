#include "channels/channel_config.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

struct NormalizeCase {
  const char* input;
  std::vector<std::string> entries;
};

const NormalizeCase kNormalizeCases[] = {
    {"+1 (2) 3 , ,+4 5,alice", {"+123", "+45", "alice"}},
    {"+abc", {"+"}},
    {", ,", {}},
    {"", {}},
    {"12 34", {"12 34"}},
    // Duplicates stay, as given; "+" signs inside a number stay too.
    {"+1 23,+1 23", {"+123", "+123"}},
    {"+1+2-3", {"+1+23"}},
    // Unicode white space (no-break space, ideographic space) is trimmed;
    // non-ASCII digits are not digits of a phone number.
    {"\u00a0bob\u3000,+\u0661\u0662", {"bob", "+"}},
    {" Alice , alice ", {"Alice", "alice"}},
};

TEST(NormalizeAllowList, Table) {
  for (const NormalizeCase& c : kNormalizeCases)
    EXPECT_EQ(normalize_allow_list(c.input), c.entries) << c.input;
}

TEST(ChannelEntry, CreatesWhatIsMissingAndRefusesOtherTypes) {
  json root = json::object();
  bool created = false;
  Result<json*> entry = channel_entry(root, "x", json{{"dmPolicy", "allowlist"}}, &created);
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_TRUE(created);
  EXPECT_EQ(root, json::parse(R"({"channels":{"x":{"dmPolicy":"allowlist"}}})"));

  created = false;
  ASSERT_TRUE(channel_entry(root, "x", json::object(), &created).ok());
  EXPECT_FALSE(created);

  json null_channels = json::parse(R"({"channels":null})");
  EXPECT_EQ(channel_entry(null_channels, "x", json::object()).error(), "channels is not an object");
  json text_channel = json::parse(R"({"channels":{"it's":"on"}})");
  EXPECT_EQ(channel_entry(text_channel, "it's", json::object()).error(),
            "channels.it's is not an object");
}

}  // namespace
}  // namespace mossling
