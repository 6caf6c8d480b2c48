#pragma once
// A home in which the installed program opens on the dashboard: a complete
// gateway configuration for a stand-in gateway on `port`, the agent's
// identity, and the program installed in ~/.local (so it is not offered
// "Move to Applications") with the test runtimes beside it.
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace mossling::window_test {
class WebDriverSession;
class X11Display;
}  // namespace mossling::window_test

namespace mossling::window_bench {

// Answers the path of the installed program.
std::filesystem::path prepare_dashboard_home(const std::filesystem::path& home, int port);

// Opens `program` under the web driver, signed in with `account_token`, waits
// up to 90 s for the page expression `ready`, and hands the session and the
// window's process to `use`. The window is closed afterwards whatever `use`
// did, and gone (or 30 s passed) before this returns.
Result<void> in_signed_in_window(
    window_test::X11Display& display, const std::filesystem::path& program, const std::string& account_token,
    const std::string& ready, const std::function<void(const window_test::WebDriverSession&, int window_pid)>& use);

}  // namespace mossling::window_bench
