#include "setup/identity_document.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"

namespace mossling {
namespace {

constexpr const char* kTemplate = "# Identity\n\n**Name:**\n**Nature:**\n**Vibe:**\n**Emoji:**\n";

// Every form a person or the agent writes a key line in, and what never counts.
TEST(IdentityDocument, NameAndEmojiInEveryForm) {
  struct Case {
    const char* text;
    std::optional<std::string> name, emoji;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"  \n", std::nullopt, std::nullopt},
      {kTemplate, std::nullopt, std::nullopt},
      {"# Identity\n\n- **Name:** _(pick a name)_\n- **Emoji:** _(one emoji)_\n", std::nullopt, std::nullopt},
      {"Name: Kit\n", "Kit", std::nullopt},
      {"- **Name**: Kit\n- **Emoji**: 🦊\n", "Kit", "🦊"},
      {"# Kit\n\nA fox who keeps my notes.\n", std::nullopt, std::nullopt},  // a heading is no name
      {"# Name: Kit\n", std::nullopt, std::nullopt},
      {"# Identity\n\n**Name:** Moss\n**Emoji:** 🌿\n", "Moss", "🌿"},
      {"**Name:**Moss\r\n   **Emoji:**  🌿  \r\n", "Moss", "🌿"},
      {"* NAME: Loud\n+ emoji: x\n", "Loud", "x"},
      {"-**name:** tight\n", "tight", std::nullopt},
      {"**Name:** First\n**Name:**   \n", "First", std::nullopt},  // an empty value sets nothing
      {"**Name:** First\nname: Second\n", "Second", std::nullopt},
      {"**Name :** spaced\n*Name:* italic\nFirst name: Al\n", std::nullopt, std::nullopt},
      {"\u00a0**Name:** Nbsp\u3000", "Nbsp", std::nullopt},  // Unicode blanks trimmed
  };
  for (const Case& c : cases) {
    IdentityFields f = parse_identity_fields(c.text);
    EXPECT_EQ(f.name, c.name) << c.text;
    EXPECT_EQ(f.emoji, c.emoji) << c.text;
  }
}

// The writer sets the key lines where and as they are, and keeps every other line.
TEST(IdentityDocument, EntriesAreSetInPlace) {
  const std::vector<IdentityEntry> entries = {{"Name", "Sam"}, {"Vibe", "calm"}};
  struct Case {
    std::optional<std::string_view> existing;
    const char* written;
  };
  const Case cases[] = {
      {std::nullopt, "# Identity\n\n**Name:** Sam\n**Vibe:** calm\n"},
      {" \n", "# Identity\n\n**Name:** Sam\n**Vibe:** calm\n"},
      {kTemplate, "# Identity\n\n**Name:** Sam\n**Nature:**\n**Vibe:** calm\n**Emoji:**\n"},
      {"Name: Kit\n", "Name: Sam\n**Vibe:** calm\n"},
      {"Name: Kit", "Name: Sam\n**Vibe:** calm\n"},
      {"# Kit\n\nA fox.\n\n- **name**:   Kit\r\n- **Emoji**: 🦊\n",
       "# Kit\n\nA fox.\n\n- **name**:   Sam\r\n- **Emoji**: 🦊\n**Vibe:** calm\n"},
      {"# Kit\n\nA fox who keeps my notes.", "# Kit\n\nA fox who keeps my notes.\n**Name:** Sam\n**Vibe:** calm\n"},
      {"**Name:** _(pick)_\n**VIBE:**\n\nmore\n\n", "**Name:** Sam\n**VIBE:** calm\n\nmore\n\n"},
      {"Name: A\nName: B\n", "Name: Sam\nName: Sam\n**Vibe:** calm\n"},  // never a second name that wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_identity_entries(c.existing, "Identity", entries), c.written) << c.existing.value_or("(none)");
    const std::string written = set_identity_entries(c.existing, "Identity", entries);
    EXPECT_EQ(parse_identity_fields(written).name, "Sam") << written;
  }
}

// The page reads and writes these documents by the same rule: both run this
// table, so a document shows one name wherever it is shown.
json shared_cases() {
  std::ifstream in(MOSSLING_TESTS_DIR "/setup/identity_document_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

std::optional<std::string> optional_text(const json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

TEST(IdentityDocument, SharedTableWithThePage) {
  const json cases = shared_cases();
  ASSERT_FALSE(cases["read"].empty());
  for (const json& c : cases["read"]) {
    IdentityFields f = parse_identity_fields(c["text"].get<std::string>());
    EXPECT_EQ(f.name, optional_text(c["name"])) << c["case"];
    EXPECT_EQ(f.emoji, optional_text(c["emoji"])) << c["case"];
  }
  const std::vector<IdentityEntry> entries = {{"Name", "Sam"}, {"Vibe", "calm"}};
  for (const json& c : cases["write"]) {
    const std::optional<std::string> existing = optional_text(c["existing"]);
    const std::string written = set_identity_entries(existing, "Identity", entries);
    EXPECT_EQ(written, c["written"].get<std::string>()) << c["case"];
    // Read back as the new value, and a second write changes nothing.
    EXPECT_EQ(parse_identity_fields(written).name, "Sam") << c["case"];
    EXPECT_EQ(set_identity_entries(written, "Identity", entries), written) << c["case"];
  }
}

// Fences that nothing closes, as many as a document may hold: each is no
// fence, found without searching the rest of the document for each one.
TEST(IdentityDocument, ManyFencesNeverClosed) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "```x\nName: <yours>\n";
  text += "Name: Kit\n";
  EXPECT_EQ(parse_identity_fields(text).name, "Kit");
  EXPECT_TRUE(set_identity_entries(text, "Identity", {{"Name", "Sam"}}).ends_with("Name: Sam\n"));
}

}  // namespace
}  // namespace mossling
