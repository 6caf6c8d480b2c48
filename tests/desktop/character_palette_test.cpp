/*
 * Checks that show_emoji_picker reaches the window services once per call and answers null, with
 * or without a window.
 */
#include "desktop/character_palette.hpp"

#include <gtest/gtest.h>

#include "support/app_test.hpp"

namespace mossling {
namespace {

// Stands in for the window and counts the openings. snapshot_page drops its callback, so a caller
// waiting for a page would get no answer.
class CountingPalette final : public WindowServices {
 public:
  void show_character_palette() override { ++shown; }
  bool main_window_shown() override { return true; }
  void snapshot_page(std::function<void(Result<PageSnapshot>)>) override {}
  int shown = 0;
};

class CharacterPaletteTest : public test::AppTest {};

// Every call opens the palette again and answers null at once.
TEST_F(CharacterPaletteTest, EveryCallOpensThePaletteAndAnswersNull) {
  // Shared with the app, so the test can still read the count.
  auto palette = std::make_shared<CountingPalette>();
  app->set_window_services(palette);
  for (int i = 1; i <= 2; ++i) {
    test::CallOutcome out = call("show_emoji_picker");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, "null");
    EXPECT_EQ(palette->shown, i);
  }
}

// No window services are set here, and the call must still succeed.
TEST_F(CharacterPaletteTest, WithoutAWindowNothingHappens) {
  test::CallOutcome out = call("show_emoji_picker");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "null");
}

}  // namespace
}  // namespace mossling
