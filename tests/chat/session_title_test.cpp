#include "chat/session_title.hpp"

#include <gtest/gtest.h>

#include "chat/chat_test_support.hpp"
#include "core/utf8.hpp"
#include "support/peak_memory.hpp"

namespace mossling::test {
namespace {

struct TitleCase {
  std::string message;
  std::string title;
};

TEST(SessionTitle, MakesShortTitlesFromFirstMessages) {
  const TitleCase cases[] = {
      {"", "New Topic"},
      {" \t\n\u3000", "New Topic"},
      {"?", "New Topic"},
      {"hey ?", "New Topic"},
      {"hey please", "Please"},
      {"hey can you help me fix my printer please", "Fix My Printer Please"},
      {"Hello, could you please summarize this article for me", "Summarize This Article For Me"},
      {"HI THERE", "There"},
      {"hi! can you help", "Hi"},
      {"I need to know why. Thanks", "Know Why"},
      {"i need help", "Help"},
      {"what   is    going on?", "What Is Going On"},
      {"fix my iPhone", "Fix My Iphone"},
      {"i want to understand how the quantum computers work in practice today",
       "Understand How The Quantum Computers"},
      {"hey. hello", "Hey"},
      // Full case mapping: ß upper-cases to SS.
      {"ßtraße öffnen", "SStraße Öffnen"},
      // One long word is cut at 40 bytes, never inside a character.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaé and more", "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      // Lower-casing changes the length here: KELVIN SIGN (3 bytes) is "k".
      {"I'd li\u212Ae to go", "Go"},
      {"\u212Aelvin sign", "\u212Aelvin Sign"},
      // Only as much of a long message is read as a title can show, with the same title.
      {std::string(70, 'w') + " next", std::string(40, 'W').replace(1, 39, std::string(39, 'w'))},
      {"ok " + std::string(38, 'x') + " " + std::string(1000, 'y'), "Ok"},
      {"a b c d e f g h i j k l m n o p q r s t u v w x y z " + std::string(100000, ' ') + "tail",
       "A B C D E F G H I J K L M N O P Q R S T"},
      {std::string(100000, ' ') + "far in", "Far In"},
  };
  for (const TitleCase& c : cases) {
    std::string title = generate_session_title(c.message);
    EXPECT_EQ(title, c.title) << c.message;
    EXPECT_TRUE(is_valid_utf8(title)) << c.message;
    EXPECT_LE(title.size(), 40u) << c.message;
  }
}

// A first message of many megabytes (a pasted file) is titled from its first
// words: neither it nor its lower-cased form is copied whole.
TEST(SessionTitle, ALongMessageIsReadOnlyAsFarAsTheTitle) {
  std::string accents;
  for (int i = 0; i < (12 << 20); ++i) accents += "\u00e9";
  const std::string messages[] = {"please " + std::string(48 << 20, 'q'),
                                  "hi there " + std::string(48 << 20, ' ') + "x", "word " + accents + "."};
  for (const std::string& message : messages) {
    PeakMemory peak;
    const std::string title = generate_session_title(message);
    EXPECT_LT(peak.growth(), 4u << 20);
    EXPECT_LE(title.size(), 40u);
    EXPECT_TRUE(is_valid_utf8(title));
  }
}

class SessionTitleCommandTest : public AppTest {};

TEST_F(SessionTitleCommandTest, ReplyIsRequiredButUnused) {
  CallOutcome out = call("generate_session_title", {{"firstMessage", "please plan my trip"},
                                                    {"firstReply", "Sure"}});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value, "Plan My Trip");
  CallOutcome missing = call("generate_session_title", {{"firstMessage", "x"}});
  EXPECT_EQ(missing.error(),
            "invalid args `firstReply` for command `generate_session_title`: command "
            "generate_session_title missing required key firstReply");
}

}  // namespace
}  // namespace mossling::test
