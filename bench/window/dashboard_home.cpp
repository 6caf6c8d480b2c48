/*
 * Prepares a home folder the program can start from and runs the program in it as a signed-in
 * user. The home is filled first, with configuration, identity, program and runtimes, and the
 * installed path it gives back is what the window is then opened with. The caller's work is run in
 * the middle of a session whose closing steps follow a failed wait as well as a good one.
 */
#include "dashboard_home.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"
#include "window/webdriver.hpp"
#include "window/x11_window.hpp"

namespace mossling::window_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path prepare_dashboard_home(const fs::path& home, int port) {
  const fs::path state = home / ".tidewell";
  const fs::path workspace = state / "workspace";
  test::write_file(state / "tidewell.json",
                   test::complete_gateway_config(static_cast<std::uint16_t>(port), workspace).dump(2));
  test::write_file(workspace / "IDENTITY.md", "# Identity\n\nName: Moss\n");
  const fs::path installed = home / ".local" / "bin" / "mossling";
  fs::create_directories(installed.parent_path());
  // A real copy, so the program runs from the installed path, whereas the runtimes are linked and
  // stay shared.
  fs::copy_file(MOSSLING_BIN, installed, fs::copy_options::overwrite_existing);
  fs::create_directories(home / ".local" / "share" / "mossling");
  // Throws if the link is already there, so each call needs a fresh home.
  fs::create_directory_symlink(MOSSLING_TEST_RUNTIMES_DIR, home / ".local" / "share" / "mossling" / "runtimes");
  return installed;
}

Result<void> in_signed_in_window(
    window_test::X11Display& display, const fs::path& program, const std::string& account_token,
    const std::string& ready, const std::function<void(const window_test::WebDriverSession&, int window_pid)>& use) {
  Result<window_test::WebDriver> driver = window_test::WebDriver::start();
  if (!driver) return Err{driver.error()};
  Result<window_test::WebDriverSession> session = driver->new_session(program.string(), {"--automation"});
  if (!session) return Err{session.error()};
  (void)session->execute(
      fmt::format("localStorage.setItem('mossling_auth_token', '{}'); location.reload(); return true;", account_token));
  // Kept and not returned at once, so that a page that never got ready still has its window closed
  // below.
  Result<void> outcome = session->wait_until(ready, 90s);
  // Looked up even after a failed wait, because the process id is needed to end the program.
  auto window = display.find("Mossling");
  if (!outcome) {
    outcome = Err{fmt::format("the chat never showed: {}", outcome.error())};
  } else if (!window || !window->pid) {
    outcome = Err{"no window of the program"};
  } else {
    use(*session, *window->pid);
  }
  session->end();
  // Ending the session comes first, while the program is still there to answer the driver; the
  // signal then closes a window that outlived it.
  if (window && window->pid) ::kill(*window->pid, SIGTERM);
  const auto gone_by = std::chrono::steady_clock::now() + 30s;
  while (display.find("Mossling") && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(100ms);
  return outcome;
}

}  // namespace mossling::window_bench
