/*
 * Follows a page snapshot on its way to a data URL: premultiplied pixels to plain RGB, RGB to
 * JPEG, JPEG to base64 text. The first tests check these conversions on pages of one colour,
 * decoding the result with gdk-pixbuf. The later ones run the capture_screenshot command against a
 * scripted window that can be absent, hidden, failing or silent. Each such failure has to come
 * back as a record with an error text, within the command's time limits.
 */
#include "desktop/screenshot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "desktop/desktop_test_support.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

// A page of one colour: premultiplied blue, green, red, alpha, with `pad`
// bytes after each row.
PageSnapshot solid_page(int width, int height, std::array<std::uint8_t, 4> bgra, std::size_t pad = 0) {
  // The row length includes the padding: a width of 3 with 5 bytes of padding gives rows of 17
  // bytes. The padding is filled with 0x7f, so code that takes rows to be 12 bytes long picks up
  // wrong colours.
  PageSnapshot s{width, height, static_cast<std::size_t>(width) * 4 + pad, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) s.pixels.append(reinterpret_cast<const char*>(bgra.data()), 4);
    s.pixels.append(pad, '\x7f');
  }
  return s;
}

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::array<int, 3> centre{};
};

// Decodes a data URL's JPEG with gdk-pixbuf.
std::optional<DecodedJpeg> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  // Padded base64 comes in groups of four characters, so any other length is malformed.
  if (!url.starts_with(prefix) || (url.size() - prefix.size()) % 4 != 0) return std::nullopt;
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  const bool ok = gdk_pixbuf_loader_write(loader, bytes, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  g_free(bytes);
  std::optional<DecodedJpeg> out;
  // The pixbuf belongs to the loader, so it is not released here, and its pixels have to be read
  // before the loader is.
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    DecodedJpeg d{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    // Rows may be longer than their pixels, so the row offset uses the rowstride. For a 40 by 30
    // image this is the pixel in column 20 of row 15.
    const guchar* px = gdk_pixbuf_get_pixels(pixbuf) + (d.height / 2) * gdk_pixbuf_get_rowstride(pixbuf) +
                       (d.width / 2) * gdk_pixbuf_get_n_channels(pixbuf);
    d.centre = {px[0], px[1], px[2]};
    out = d;
  }
  g_object_unref(loader);
  return out;
}

TEST(SnapshotToRgb, UnpremultipliesAndReordersTheChannels) {
  // Each colour is divided by its alpha and scaled to 255: 32 * 255 / 64 is 127.5, which has to
  // round up to 128. With alpha 0 there is nothing to divide by, and black is expected.
  const struct {
    const char* what;
    std::array<std::uint8_t, 4> bgra;
    std::array<std::uint8_t, 3> rgb;
  } cases[] = {
      {"opaque red", {0, 0, 255, 255}, {255, 0, 0}},
      {"opaque blue-ish", {200, 100, 10, 255}, {10, 100, 200}},
      {"half-transparent red", {0, 0, 128, 128}, {255, 0, 0}},
      {"half-transparent grey", {32, 32, 32, 64}, {128, 128, 128}},
      {"transparent", {0, 0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<RgbImage> rgb = snapshot_to_rgb(solid_page(3, 2, c.bgra, 5));
    ASSERT_TRUE(rgb) << rgb.error();
    // The result has no padding: 3 by 2 pixels of 3 bytes make 18 bytes.
    ASSERT_EQ(rgb->pixels.size(), 3u * 2u * 3u);
    for (std::size_t i = 0; i < rgb->pixels.size(); ++i)
      EXPECT_EQ(static_cast<std::uint8_t>(rgb->pixels[i]), c.rgb[i % 3]) << "byte " << i;
  }
  PageSnapshot cut = solid_page(3, 2, {0, 0, 0, 255});
  // One byte short of the 24 that the size calls for must be refused instead of read past the end.
  // A snapshot without any pixels is refused too.
  cut.pixels.pop_back();
  EXPECT_FALSE(snapshot_to_rgb(cut));
  EXPECT_FALSE(snapshot_to_rgb(PageSnapshot{}));
}

TEST(EncodeJpeg, ARedSquareComesBackRed) {
  Result<RgbImage> rgb = snapshot_to_rgb(solid_page(40, 30, {0, 0, 255, 255}));
  ASSERT_TRUE(rgb);
  Result<std::string> jpeg = encode_jpeg(*rgb);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GE(jpeg->size(), 2u);
  // A JPEG stream starts with the marker FF D8.
  EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
  std::optional<DecodedJpeg> decoded = decode_data_url(jpeg_data_url(*jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(decoded->height, 30);
  // JPEG is lossy, so the colour is compared with some room instead of exactly.
  EXPECT_GT(decoded->centre[0], 240);
  EXPECT_LT(decoded->centre[1], 20);
  EXPECT_LT(decoded->centre[2], 20);
}

// A window scripted by the test.
class ScriptedWindow final : public WindowServices {
 public:
  void show_character_palette() override {}
  bool main_window_shown() override { return shown; }
  void snapshot_page(std::function<void(Result<PageSnapshot>)> done) override {
    ++snapshots;
    // The callback runs before this returns, or not at all, which is how a snapshot that hangs is
    // played.
    if (answer) done(*answer);
  }
  bool shown = true;
  std::optional<Result<PageSnapshot>> answer;  // none: the snapshot never finishes
  int snapshots = 0;
};

class CaptureScreenshotTest : public test::AppTest {
 protected:
  std::shared_ptr<ScriptedWindow> window = std::make_shared<ScriptedWindow>();
  json capture() {
    test::CallOutcome out = call("capture_screenshot");
    // A failed capture is still a successful call: the failure is told inside the record.
    EXPECT_TRUE(out.ok) << out.text;
    return out.value;
  }
  static json failure(const char* error) { return json{{"success", false}, {"data", nullptr}, {"error", error}}; }
};

TEST_F(CaptureScreenshotTest, TheShownPageIsAnsweredAsAJpegDataUrl) {
  window->answer = solid_page(64, 48, {0, 0, 255, 255}, 4);
  app->set_window_services(window);
  test::CallOutcome out = call("capture_screenshot");
  ASSERT_TRUE(out.ok);
  // The raw text is compared because the order of the keys would be lost once it is parsed.
  EXPECT_TRUE(out.text.starts_with(R"({"success":true,"data":"data:image/jpeg;base64,)")) << out.text.substr(0, 80);
  EXPECT_TRUE(out.text.ends_with(R"(","error":null})"));
  std::optional<DecodedJpeg> decoded = decode_data_url(out.value["data"]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);
}

TEST_F(CaptureScreenshotTest, FailuresAreAnsweredInTheRecord) {
  EXPECT_EQ(capture(), failure("Could not determine window ID")) << "no window at all";
  app->set_window_services(window);
  window->shown = false;
  EXPECT_EQ(capture(), failure("Could not determine window ID")) << "hidden";
  // A hidden window must be turned down before any snapshot is asked for.
  EXPECT_EQ(window->snapshots, 0);
  window->shown = true;
  window->answer = Result<PageSnapshot>(Err("view not realized"));
  EXPECT_EQ(capture(), failure("Web view snapshot failed: view not realized"));
}

// The main thread never gets to the job, or never finishes the snapshot:
// the command still answers once the waits are over.
TEST_F(CaptureScreenshotTest, ABusyMainThreadDoesNotHoldTheCommandForEver) {
  // The two waits are separate, and each is run out once below: first the one for the window, then
  // the one for the snapshot.
  test::ScopedTiming window_wait(&Timing::screenshot_window_wait, std::chrono::milliseconds(100));
  test::ScopedTiming snapshot_wait(&Timing::screenshot_snapshot_wait, std::chrono::milliseconds(100));
  app->set_window_services(window);
  // Nobody runs the main-thread queue here.
  EXPECT_EQ(json::parse(capture_screenshot(*app).dump()), failure("Could not determine window ID"));
  // Through call() the window is found, but it has no answer set, so this time it is the snapshot
  // that runs out of time.
  EXPECT_EQ(capture(), failure("Web view snapshot failed: timed out"));
}

}  // namespace
}  // namespace mossling
