// The desktop commands that need the real window: the picture of the page
// and the character palette typing into the page.
#include "window/window_fixture.hpp"

namespace mossling::window_test {
namespace {

// Checks two desktop commands by calling them through the page bridge of a running window and then
// looking at what the page itself can observe. SetUp launches the application and waits until the
// document has loaded, since the scripts append elements to its body. It stops after a fatal
// failure in either earlier step, because a failed ASSERT returns only from the function it is in.
// The tests pass state from one script to the next through the page, as with the recorded input
// values.
class DesktopWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    launch(WINDOW_TEST_APP);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  }
};

// The page decodes the picture itself: a JPEG of its own size, red where it
// was red.
TEST_F(DesktopWindowTest, TheScreenshotIsAJpegOfTheVisiblePage) {
  // The nested animation frames let a frame with the red cover be produced before the capture is
  // asked for; one callback alone runs before its own frame is painted. Without picture data the
  // script returns early, and the later fields are missing from the result.
  json r = run(R"(
      const red = document.createElement("div");
      red.style.cssText = "position:fixed;inset:0;background:#ff0000;z-index:2147483647";
      document.body.appendChild(red);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const shot = await window.__MOSSLING_BRIDGE__.invoke("capture_screenshot", {});
      const out = {keys: Object.keys(shot), success: shot.success, error: shot.error,
                   width: window.innerWidth, height: window.innerHeight};
      if (typeof shot.data !== "string") return out;
      const prefix = "data:image/jpeg;base64,";
      out.prefixed = shot.data.startsWith(prefix);
      out.padded = (shot.data.length - prefix.length) % 4 === 0;
      const bytes = Uint8Array.from(atob(shot.data.slice(prefix.length)), (c) => c.charCodeAt(0));
      out.jpeg = bytes[0] === 0xff && bytes[1] === 0xd8;
      const image = new Image();
      image.src = shot.data;
      await image.decode();
      out.picture = [image.naturalWidth, image.naturalHeight];
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      out.centre = Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data.slice(0, 3));
      return out;)");
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  const json& v = r["value"];
  EXPECT_EQ(v["keys"], json::array({"success", "data", "error"}));
  ASSERT_EQ(v["success"], true) << v.dump();
  EXPECT_EQ(v["error"], nullptr);
  EXPECT_EQ(v["prefixed"], true);
  EXPECT_EQ(v["padded"], true);
  EXPECT_EQ(v["jpeg"], true);
  // The picture has one pixel for each CSS pixel of the viewport, without window borders.
  EXPECT_EQ(v["picture"], json::array({v["width"], v["height"]}));
  const json& centre = v["centre"];
  ASSERT_EQ(centre.size(), 3u) << v.dump();
  // JPEG is lossy, so the centre pixel is held to near red rather than to exactly 255, 0, 0.
  EXPECT_GT(centre[0].get<int>(), 230);
  EXPECT_LT(centre[1].get<int>(), 30);
  EXPECT_LT(centre[2].get<int>(), 30);
}

TEST_F(DesktopWindowTest, AHiddenWindowHasNoScreenshot) {
  WindowInfo window = wait_for_window("Mossling", true);
  ASSERT_TRUE(display().request_close(window));
  wait_for_window("Mossling", false);
  // The page still runs while its window is hidden, and the failure comes as a resolved answer
  // with success false, not as a rejection.
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("capture_screenshot", {}))")["value"],
            (json{{"success", false}, {"data", nullptr}, {"error", "Could not determine window ID"}}));
}

// The emoji field's road: focus the field, open the palette, the user picks.
TEST_F(DesktopWindowTest, ThePalettesPickIsTypedIntoTheFocusedField) {
  // The caret is put after the "a", so the pick must give "a🦎". The listener keeps the field's
  // value at each input event.
  json r = run(R"(
      const field = document.createElement("input");
      field.value = "a";
      document.body.appendChild(field);
      window.__inputs = [];
      field.addEventListener("input", (e) => window.__inputs.push(field.value));
      field.focus();
      field.setSelectionRange(1, 1);
      return await window.__MOSSLING_BRIDGE__.invoke("show_emoji_picker", {});)");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["value"], nullptr);
  // The palette opens beside the field a moment later; then the pick.
  json picked = run(R"(
      const B = window.__MOSSLING_BRIDGE__;
      for (let i = 0; i < 200; i++) {
        try { await B.invoke("test_pick_emoji", {value: "🦎"}); return true; }
        catch (e) { await new Promise((done) => setTimeout(done, 25)); }
      }
      return false;)");
  // A rejected pick counts as a palette not open yet: up to 200 tries with 25 ms between them, at
  // least five seconds in all.
  ASSERT_EQ(picked["value"], true) << "the palette never opened: " << picked.dump();
  ASSERT_TRUE(session().wait_until("window.__inputs.length > 0", kWait));
  // A single recorded value shows that the pick came as one input event, with the field still
  // focused.
  EXPECT_EQ(
      settle(
          "Promise.resolve([document.activeElement.tagName, document.activeElement.value, window.__inputs])")["value"],
      json::array({"INPUT", "a🦎", json::array({"a🦎"})}));
  // A second call opens it again.
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("show_emoji_picker", {}))")["value"], nullptr);
}

}  // namespace
}  // namespace mossling::window_test
