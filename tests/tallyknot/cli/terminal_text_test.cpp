/*
 * Runs a table of texts through terminalText. Tab and line feed must survive, while the tested
 * escape, bell, carriage return, NUL, DEL and C1 characters each become one U+FFFD, and ordinary
 * non-ASCII text stays as it is.
 */
#include "cli/terminal_text.hpp"

#include <gtest/gtest.h>

namespace tallyknot {
namespace {

TEST(TerminalText, ControlCharactersBecomeReplacements) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "Buy milk – 2×", "Buy milk – 2×"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"escape and bell", "a\x1b]0;t\x07z", "a\uFFFD]0;t\uFFFDz"},
      {"carriage return and NUL", std::string("a\rb\0c", 5), "a\uFFFDb\uFFFDc"},
      {"DEL", "a\x7f" "b", "a\uFFFDb"},
      {"C1 controls", "\xc2\x80x\xc2\x9b" "y\xc2\x9f", "\uFFFDx\uFFFDy\uFFFD"},
      {"just past the C1 range", "\xc2\xa0", "\xc2\xa0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(terminalText(c.text), c.shown);
  }
}

}  // namespace
}  // namespace tallyknot
