#pragma once
// The application configuration the window is built from: fixed at build
// time, read from no file.
#include <string>

#include "core/result.hpp"

namespace mossling {

struct AppConfig {
  std::string product_name;    // application name and window title
  std::string version;         // answered to the page as the application version
  std::string identifier;      // reverse-domain; the unique application id
  std::string window_label;    // the one window
  int window_width = 0;        // logical pixels
  int window_height = 0;
  std::string start_url;       // the embedded index.html, or the development server
  std::string page_origin;     // the origin whose main frame may use the bridge
};

AppConfig generate_app_configuration();

// generate_app_configuration on a thread of its own with an 8 MiB stack,
// waited for at once. Errors: "unable to create thread with 8MiB stack: ...".
Result<AppConfig> generate_app_configuration_on_large_stack();

}  // namespace mossling
