#pragma once
// A journey through the real program as a user goes through it: the program
// installed in a private home (so start-up treats it as an installed copy),
// the stand-in gateway that the program starts itself from the test runtimes,
// the stand-in account service and the update stand-in on loopback ports of
// the journey's own, and a fake xdg-open that records what it was asked to
// open. Elements are found through WebDriver and clicked and typed into with
// the X server's mouse and keyboard (WebKitGTK 6.0's driver cannot give input);
// page scripts only read.
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>

#include "support/account_standin.hpp"
#include "update_server.hpp"
#include "window/window_fixture.hpp"

namespace mossling::window_test {

inline constexpr const char* kSharedToken = "journey-shared-token";
inline constexpr const char* kAppVersion = "0.1.2026060301";
// A whole set-up from an empty home: every stage runs through the login
// shell, and a gateway that dies at once waits out the full health poll
// (30 s) at each start; a loaded machine needs a while.
inline constexpr std::chrono::seconds kSetUpLimit{120};

// How the journey's home starts.
enum class JourneyHome {
  // The program copied into ~/.local/bin with the build's test runtimes, and
  // a configured gateway with an agent profile.
  configured,
  // Only what `cmake --install` lays down under ~/.local (the program, its
  // runtimes folder and stand-ins): no gateway configuration at all.
  empty,
};

class JourneyFixture : public WindowFixture {
 protected:
  // `debug`: the program runs in debug mode, so the wizard shows the install
  // rows and the status line, and a failure's page text holds the command log.
  explicit JourneyFixture(JourneyHome home = JourneyHome::configured, bool debug = false)
      : home_kind_(home), debug_(debug) {}
  void SetUp() override;
  void TearDown() override;

  // Launches the installed program through the driver with the journey's
  // environment; start_app() again after quit_app() is a restart in the same home.
  void start_app();
  // Ends the program as a log-out does (SIGTERM): its exit sequence stops the
  // gateway it started. Waits until it is gone.
  void quit_app();
  // Ends the program as a crash or a kill -9 does: no exit sequence at all.
  void kill_app();
  // The running program's process id.
  std::optional<int> app_pid() const { return app_pid_; }
  // From the sign-in screen to the dashboard: the browser sign-in, then the
  // dashboard's health pill.
  void sign_in();
  // The browser half of a sign-in: the button, the recorded sign-in address,
  // the nonce completed at the account stand-in.
  void complete_browser_sign_in();

  // Waits until the page shows `text` (or the expression holds).
  void wait_for_text(const std::string& text, std::chrono::milliseconds limit = kWait) const;
  void wait_for(const std::string& expression, std::chrono::milliseconds limit = kWait) const;
  // Whether the page shows `text` now.
  bool page_shows(const std::string& text) const;
  // Waits for an element (XPath, found through the driver) that a click
  // would reach, then clicks it with the mouse.
  void click(const std::string& xpath, std::chrono::milliseconds limit = kWait);
  // Clicks into the message box and types; "\n" is Enter.
  void type_message(const std::string& text);
  // Clicks the field with this placeholder and types into it.
  void type_into(const std::string& placeholder, const std::string& text);
  // Waits until the field with this placeholder holds `value`.
  void wait_for_value(const std::string& placeholder, const std::string& value);
  // The persona step as a user fills it in (Ada, her bot Kit, "K", the
  // friendly preset), left with Continue.
  void fill_in_persona();
  // XPath of a button whose own text is `label`.
  static std::string button(const std::string& label);

  // The gateway stand-in's frame log (its control route).
  json gateway_log() const;
  // Waits until an entry of the frame log satisfies `match`; that entry.
  json wait_for_log_entry(const std::function<bool(const json&)>& match, const std::string& what,
                          std::chrono::milliseconds limit = kWait) const;
  // Rewrites the gateway's knobs file (the journey's defaults plus these).
  void set_gateway_knobs(const json& knobs);
  // Whether the gateway answers its health check now.
  bool gateway_healthy() const;

  // The lines the gateway recorded (TIDEWELL_FAKE_RECORD), parsed.
  std::vector<json> gateway_record() const;
  // How often the gateway's command line ran with these first arguments.
  std::size_t gateway_runs(const json& first_args) const;
  const std::filesystem::path& state_dir() const { return state_dir_; }
  const test::AccountStandin& account() const { return *account_; }
  // Every argument the fake xdg-open was run with, oldest first.
  std::vector<std::string> opened() const;
  std::string diagnostics() const;
  // How often the program's log holds `needle`.
  std::size_t count_in_log(std::string_view needle) const;
  // Closes every socket of the gateway (its control route), as a gateway
  // restart does; the page connects again.
  void close_gateway_sockets() const;

 private:
  void install_program_copy();
  void install_program();
  void write_gateway_config();
  void write_wrapper();
  void stop_leftover_gateways();

  JourneyHome home_kind_;
  bool debug_;
  std::filesystem::path installed_, wrapper_, knobs_file_, record_file_, state_dir_;
  std::optional<test::AccountStandin> account_;
  std::optional<update_standin::UpdateServer> updates_;
  std::optional<int> app_pid_;
  WindowInfo window_;
};

}  // namespace mossling::window_test
