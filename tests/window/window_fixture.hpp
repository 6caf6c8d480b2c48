#pragma once
// A window test: a private home (Sandbox, XDG folders inside it, a gateway
// port of its own so the exit sequence's port clean-up touches nothing else),
// WebKitWebDriver, and a session that launches the program under test with
// --automation. The X display and D-Bus session come from tests/window/headless.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/sandbox.hpp"
#include "window/webdriver.hpp"
#include "window/x11_window.hpp"

namespace mossling::window_test {

inline constexpr std::chrono::milliseconds kWait{20000};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `binary` through the driver; the session is then session().
  void launch(const std::string& binary);
  const WebDriverSession& session() const { return *session_; }
  bool has_session() const { return session_.has_value(); }
  void end_session() { session_.reset(); }

  // Awaits `expression` in the page: {ok, value} or {ok: false, error, type}.
  json settle(const std::string& expression) const;
  json run(const std::string& body) const;

  // The environment a program started by the test itself gets (the same
  // private home and session bus).
  const test::Sandbox& sandbox() const { return *sandbox_; }
  test::Sandbox& sandbox() { return *sandbox_; }
  int gateway_port() const { return gateway_port_; }
  // Lines of today's Mossling log in the private home.
  std::string log_text() const;

  // Whether `pid` has ended (gone, or a zombie the driver has not reaped yet)
  // within `timeout`.
  static bool wait_for_exit(int pid, std::chrono::milliseconds timeout);
  // Activates the application's "quit" action over the session bus, as the
  // Quit shortcut (Ctrl+Q) or a desktop does.
  static bool activate_quit_action();

  X11Display& display() { return *display_; }
  // Waits for the top-level window with this title to be viewable or not.
  WindowInfo wait_for_window(const std::string& title, bool viewable);

 private:
  std::optional<test::Sandbox> sandbox_;
  std::optional<X11Display> display_;
  std::optional<WebDriver> driver_;
  std::optional<WebDriverSession> session_;
  int gateway_port_ = 0;
};

}  // namespace mossling::window_test
