/*
 * Gives each window test its own home, ports, display connection and driver, and then a session
 * running the program. SetUp() builds these in order of dependence and TearDown() releases them in
 * reverse. launch() must succeed before settle() or run() is used, since both reach through the
 * session it stores. The waiting helpers poll against a steady clock, so a change of the system
 * time does not disturb them.
 */
#include "window/window_fixture.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include "support/loopback.hpp"

namespace mossling::window_test {

// The environment and the gateway's configuration are in place before the driver starts. An
// assertion that fails here leaves the later members empty, which TearDown() can reset without
// harm.
void WindowFixture::SetUp() {
  sandbox_.emplace();
  const std::filesystem::path home = sandbox_->home();
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  gateway_port_ = test::free_loopback_port();
  // The program starts its proxy server at launch; each run gets a port of its
  // own instead of the one a running Mossling or a parallel run holds.
  ::setenv("MOSSLING_PROXY_PORT", std::to_string(test::free_loopback_port()).c_str(), 1);
  test::write_file(home / ".tidewell" / "tidewell.json",
                   fmt::format(R"({{"gateway": {{"port": {}}}}})", gateway_port_));

  Result<X11Display> display = X11Display::open();
  ASSERT_TRUE(display) << display.error() << " (run the window tests through tests/window/headless)";
  display_.emplace(std::move(*display));
  Result<WebDriver> driver = WebDriver::start();
  ASSERT_TRUE(driver) << driver.error();
  driver_.emplace(std::move(*driver));
}

// The session goes first because ending it needs a live driver, and the sandbox last because the
// others may still use the home.
void WindowFixture::TearDown() {
  session_.reset();
  driver_.reset();
  display_.reset();
  sandbox_.reset();
}

// A failed assertion returns from this helper alone, so a caller must check for it before touching
// the session.
void WindowFixture::launch(const std::string& binary) {
  Result<WebDriverSession> session = driver_->new_session(binary, {"--automation"});
  ASSERT_TRUE(session) << session.error();
  session_.emplace(std::move(*session));
  // On this software-rendered display every frame of an animation holds the
  // page's thread for tens of milliseconds, and the loading screen spins for
  // as long as the test runs; the tests look at no animation.
  Result<json> still = session_->execute(
      "const style = document.createElement('style');"
      "style.textContent = '*, *::before, *::after { animation: none !important; transition: none !important; }';"
      "document.documentElement.appendChild(style); return true;");
  ASSERT_TRUE(still) << still.error();
}

// A rejected promise comes back as ok false and does not fail the test; a failed command does, and
// yields a null json so that the test can go on.
json WindowFixture::settle(const std::string& expression) const {
  Result<json> r = session_->settle(expression);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json();
}

json WindowFixture::run(const std::string& body) const {
  Result<json> r = session_->run(body);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : json();
}

std::string WindowFixture::log_text() const {
  std::string all;
  const std::filesystem::path dir = sandbox_->home() / ".mossling" / "logs";
  std::error_code ec;
  // With the error code a missing folder gives an empty range, so the text is empty before the
  // first log is written. Files are joined in directory order, which is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) all += test::read_file(entry.path());
  return all;
}

// Waiting for hidden still requires the window to be found: one that does not exist satisfies
// neither case, and the failure message says so.
WindowInfo WindowFixture::wait_for_window(const std::string& title, bool viewable) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  std::optional<WindowInfo> last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = display_->find(title);
    if (last && last->viewable == viewable) return *last;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "window \"" << title << "\" never became " << (viewable ? "viewable" : "hidden")
                << (last ? "" : " (no such window)");
  return last.value_or(WindowInfo{});
}

bool WindowFixture::wait_for_exit(int pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Signal 0 delivers nothing and just checks that the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    std::string stat = test::read_file(fmt::format("/proc/{}/stat", pid));
    // A zombie still passes that check, so its state is read too. The name in parentheses may
    // itself hold spaces or ")", so the last one counts: in "42 (a) b) Z 1" the state is two
    // characters after it.
    const std::size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WindowFixture::activate_quit_action() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GError* error = nullptr;
  // The null arguments stand for an empty parameter list and empty platform data. The call takes
  // over the floating tuple, so just the reply needs releasing here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "com.brindleworks.mossling", "/com/brindleworks/mossling", "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  // Must be read before g_clear_error(), which sets the pointer back to null.
  const bool ok = error == nullptr;
  if (error != nullptr) ADD_FAILURE() << error->message;
  g_clear_error(&error);
  g_object_unref(bus);
  return ok;
}

}  // namespace mossling::window_test
