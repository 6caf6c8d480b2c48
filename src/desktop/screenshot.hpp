#pragma once
// A picture of the application's window for bug reports: the visible part
// of the page, taken by the window on its main thread, encoded as JPEG on a
// worker and answered as a data URL.
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command.hpp"

namespace mossling {

// 8-bit red, green, blue per pixel, rows packed without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::string pixels;
};

// The snapshot's premultiplied blue-green-red-alpha pixels as plain RGB.
Result<RgbImage> snapshot_to_rgb(const PageSnapshot& snapshot);

// JPEG bytes of the image.
Result<std::string> encode_jpeg(const RgbImage& image);

// "data:image/jpeg;base64,<padded standard base64>".
std::string jpeg_data_url(std::string_view jpeg);

// {success, data, error} with the data URL, or the failure text.
ordered_json screenshot_result(const Result<std::string>& data_url);

// The whole capture; waits for the main thread no longer than Timing says.
ordered_json capture_screenshot(AppHandle& app);

namespace commands {
Result<ordered_json> capture_screenshot(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
