/*
 * Turns what the web view shows into a JSON answer with a JPEG data URL or a failure text.
 * capture_screenshot posts one closure to the main thread and waits, with a limit each time, on
 * two one-shot values: whether the window is shown, then the snapshot. The pixels then move into a
 * blocking job, where snapshot_to_rgb, encode_jpeg and jpeg_data_url run in turn. Success and
 * failure both leave through screenshot_result, so the caller gets the same three keys either way.
 */
#include "desktop/screenshot.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

// JPEG's own default (75) blurs the small text a bug report is about.
constexpr const char* kJpegQuality = "90";

// A value handed over once from the main thread; the waiter gives up after
// its limit, so a busy or blocked main thread cannot hold it for ever.
template <class T>
class OneShot {
 public:
  // The first value wins and later ones are dropped. The lock is released before the notify, so a
  // woken waiter does not run into a mutex still held here.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    changed_.notify_all();
  }

  // The predicate is tested before sleeping, so a value set before the wait is found at once.
  // Moving out leaves value_ engaged but hollow, so each object is good for one successful wait.
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

// Undoes the alpha scaling, rounding to nearest by adding half of alpha: channel 64 at alpha 128
// gives (16320 + 64) / 128 = 128. A channel above its alpha would pass 255 and is capped; alpha 0
// would divide by zero and gives 0.
std::uint8_t unpremultiply(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255, (channel * 255 + alpha / 2) / alpha));
}

// What the encoding job gives: the data URL or its own failure text (a job
// that did not complete at all is told apart by spawn_blocking).
struct Encoded {
  Result<std::string> data_url;
};

Encoded encode(const PageSnapshot& snapshot) {
  Result<RgbImage> rgb = snapshot_to_rgb(snapshot);
  if (!rgb) return {Err(rgb.error())};
  Result<std::string> jpeg = encode_jpeg(*rgb);
  if (!jpeg) return {Err(fmt::format("JPEG encoding failed: {}", jpeg.error()))};
  return {jpeg_data_url(*jpeg)};
}

}  // namespace

Result<RgbImage> snapshot_to_rgb(const PageSnapshot& s) {
  if (s.width <= 0 || s.height <= 0) return Err("Web view snapshot failed: the page has no size");
  const auto width = static_cast<std::size_t>(s.width);
  const auto height = static_cast<std::size_t>(s.height);
  // The last row may come without its padding: 10 x 3 pixels at stride 48 need 48 * 2 + 40 = 136
  // bytes, not 144. The check above keeps height - 1 from wrapping.
  if (s.stride < width * 4 || s.pixels.size() < s.stride * (height - 1) + width * 4)
    return Err("Web view snapshot failed: the pixel data is incomplete");
  RgbImage out{s.width, s.height, std::string(width * height * 3, '\0')};
  for (std::size_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(s.pixels.data() + y * s.stride);
    char* dst = out.pixels.data() + y * width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* px = row + x * 4;  // blue, green, red, alpha
      dst[x * 3 + 0] = static_cast<char>(unpremultiply(px[2], px[3]));
      dst[x * 3 + 1] = static_cast<char>(unpremultiply(px[1], px[3]));
      dst[x * 3 + 2] = static_cast<char>(unpremultiply(px[0], px[3]));
    }
  }
  return out;
}

Result<std::string> encode_jpeg(const RgbImage& image) {
  // The pixbuf borrows the pixels without copying them and gets no free function, so image must
  // outlive it; it is released before this function returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(image.pixels.data()), GDK_COLORSPACE_RGB,
                                               FALSE, 8, image.width, image.height, image.width * 3, nullptr, nullptr);
  if (pixbuf == nullptr) return Err("the image cannot be wrapped");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", kJpegQuality, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // Copied first, because g_clear_error frees the message.
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return Err(std::move(text));
  }
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
}

std::string jpeg_data_url(std::string_view jpeg) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size());
  std::string url = fmt::format("data:image/jpeg;base64,{}", encoded);
  g_free(encoded);
  return url;
}

ordered_json screenshot_result(const Result<std::string>& data_url) {
  ordered_json out = ordered_json::object();
  out["success"] = data_url.ok();
  out["data"] = data_url ? ordered_json(*data_url) : ordered_json(nullptr);
  out["error"] = data_url ? ordered_json(nullptr) : ordered_json(data_url.error());
  return out;
}

ordered_json capture_screenshot(AppHandle& app) {
  std::shared_ptr<WindowServices> services = app.window_services();
  // Shared with the closures, which may still run after a wait here has timed out and this
  // function has returned.
  auto shown = std::make_shared<OneShot<bool>>();
  auto taken = std::make_shared<OneShot<Result<PageSnapshot>>>();
  app.run_on_main([services, shown, taken] {
    const bool on_screen = services != nullptr && services->main_window_shown();
    // Answered before the snapshot starts, so the first wait covers only the time the main thread
    // takes to get here.
    shown->set(on_screen);
    if (on_screen) services->snapshot_page([taken](Result<PageSnapshot> r) { taken->set(std::move(r)); });
  });
  const std::optional<bool> on_screen = shown->wait_for(timing().screenshot_window_wait);
  if (!on_screen || !*on_screen) return screenshot_result(Err("Could not determine window ID"));
  std::optional<Result<PageSnapshot>> snapshot = taken->wait_for(timing().screenshot_snapshot_wait);
  if (!snapshot) return screenshot_result(Err("Web view snapshot failed: timed out"));
  if (!*snapshot) return screenshot_result(Err(fmt::format("Web view snapshot failed: {}", snapshot->error())));

  Result<Encoded> job = spawn_blocking([pixels = std::move(snapshot->value())] { return encode(pixels); });
  if (!job) return screenshot_result(Err(fmt::format("Task panicked: {}", job.error())));
  return screenshot_result(job->data_url);
}

namespace commands {

Result<ordered_json> capture_screenshot(CommandContext& ctx) { return mossling::capture_screenshot(ctx.app()); }

}  // namespace commands

}  // namespace mossling
