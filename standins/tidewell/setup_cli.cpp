// tidewell --version | setup [--workspace <dir>] | onboard --install-daemon |
// onboard --non-interactive --<provider>-api-key <key>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config_file.hpp"
#include "gateway_settings.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

constexpr const char* kDefaultVersion = "2026.4.1";

Result<void> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(fmt::format("Cannot create {}: {}", dir.string(), ec.message()));
  return {};
}

// What a first set-up leaves behind: the gateway runs locally on its default
// port (TIDEWELL_FAKE_SETUP_PORT, so tests keep off a port in use) and agents
// work in the workspace set up.
nlohmann::json minimal_config(const std::string& workspace) {
  return {{"agents", {{"defaults", {{"workspace", workspace}}}}},
          {"gateway", {{"mode", "local"}, {"port", knob_int("TIDEWELL_FAKE_SETUP_PORT", kDefaultGatewayPort)}}}};
}

// An existing configuration is the user's: only a missing or empty one is filled in.
Result<void> fill_empty_config(const fs::path& home, const std::string& workspace) {
  return edit_config(home, [&](nlohmann::json& doc) -> Result<bool> {
    if (!doc.empty()) return false;
    doc = minimal_config(workspace);
    return true;
  });
}

int setup_workspace(const std::string& dir) {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  if (auto made = make_folder(dir); !made) return err_line(made.error()), 1;
  if (auto filled = fill_empty_config(*home, dir); !filled) return err_line(filled.error()), 1;
  out_line(fmt::format("Workspace ready at {}", dir));
  return 0;
}

// The key arrives as an argument; the invocation record shows it to tests.
int onboard_with_key(const Args& args) {
  static constexpr const char* kKeyFlags[] = {"--anthropic-api-key", "--openai-api-key",
                                              "--gemini-api-key", "--moonshot-api-key",
                                              "--kimi-code-api-key"};
  for (const char* flag : kKeyFlags) {
    std::string key;
    if (!flag_value(args, flag, key)) continue;
    out_line(fmt::format("Onboarded with {}.", std::string_view(flag).substr(2)));
    return 0;
  }
  err_line("error: onboard --non-interactive needs a known --<provider>-api-key <key>");
  return 2;
}

}  // namespace

int run_version() {
  out_line(knob("TIDEWELL_FAKE_VERSION").value_or(kDefaultVersion));
  return 0;
}

int run_setup(const Args& args) {
  std::string workspace;
  if (flag_value(args, "--workspace", workspace)) return setup_workspace(workspace);
  if (has_flag(args, "--workspace")) return err_line("error: --workspace needs a folder"), 1;
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  fs::path state = tidewell_home(*home);
  if (auto made = make_folder(state / "workspace"); !made) return err_line(made.error()), 1;
  if (auto filled = fill_empty_config(*home, "~/.tidewell/workspace"); !filled) return err_line(filled.error()), 1;
  out_line(fmt::format("Tidewell set up in {}", state.string()));
  return 0;
}

int run_onboard(const Args& args) {
  if (has_flag(args, "--install-daemon")) {
    out_line("Gateway daemon installed.");
    return 0;
  }
  if (has_flag(args, "--non-interactive")) return onboard_with_key(args);
  err_line("error: onboard needs --install-daemon or --non-interactive");
  return 1;
}

}  // namespace tidewell_standin
