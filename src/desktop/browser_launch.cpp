#include "desktop/browser_launch.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>

#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/timing.hpp"
#include "core/utf8.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::array<Browser, 4> kBrowsers = {{
    {"Google Chrome", "google-chrome", "google-chrome", "chrome"},
    {"Brave Browser", "brave-browser", "BraveSoftware/Brave-Browser", "brave"},
    {"Microsoft Edge", "microsoft-edge", "microsoft-edge", "msedge"},
    {"Chromium", "chromium", "chromium", "chromium"},
}};

constexpr std::uint64_t kPgrepLimitSecs = 30;

bool is_profile_folder(std::string_view name) { return name == "Default" || name.starts_with("Profile "); }

bool lists_extension(const json& prefs) {
  if (!prefs.is_object()) return false;
  auto extensions = prefs.find("extensions");
  if (extensions == prefs.end() || !extensions->is_object()) return false;
  auto settings = extensions->find("settings");
  if (settings == extensions->end() || !settings->is_object()) return false;
  for (const json& entry : *settings) {
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path != entry.end() && path->is_string() &&
        path->get_ref<const std::string&>().find("browser-extension") != std::string::npos)
      return true;
  }
  return false;
}

bool profile_has_extension(const fs::path& profile) {
  for (const char* file : {"Secure Preferences", "Preferences"}) {
    Result<std::string> text = read_text_file(profile / file);
    if (!text) continue;
    Result<json> prefs = parse_json(*text);
    if (prefs && lists_extension(*prefs)) return true;
  }
  return false;
}

// The launch as a line a user could type: the binary and its one option.
std::string launch_line(const Browser& browser, const std::optional<std::string>& profile) {
  if (!profile) return std::string(browser.binary);
  return fmt::format("{} --profile-directory='{}'", browser.binary, replace_text(*profile, '\'', "'\\''"));
}

// Started in a session of its own and never killed: a browser stays. Its
// output goes nowhere (a pipe of ours would close under it when we quit);
// it is watched a few seconds, so that one that cannot start (a missing
// library, no display) answers a failure rather than a success.
CommandResult launch(const Browser& browser, const std::optional<std::string>& profile) {
  SpawnOptions options;
  options.argv = {std::string(browser.binary)};
  if (profile) options.argv.push_back(fmt::format("--profile-directory={}", *profile));
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  options.new_session = true;
  options.at_quit = AtQuit::leave;
  std::string line = launch_line(browser, profile);
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return {std::move(line), fmt::format("Failed to spawn: {}", child.error()), 1};
  Result<std::optional<ExitStatus>> ended = child->wait_for(timing().browser_start_wait);
  if (!ended) return {std::move(line), fmt::format("Wait error: {}", ended.error()), 1};
  if (!*ended) return {std::move(line), "", 0};
  // Ended well: it handed the start over to a browser already running.
  const int code = (*ended)->exit_code_or_one();
  if (code == 0) return {std::move(line), "", 0};
  return {std::move(line), fmt::format("{} ended at once with exit code {}.", browser.name, code), code};
}

}  // namespace

std::span<const Browser> browser_table() { return kBrowsers; }

const Browser& choose_browser() {
  for (const Browser& browser : kBrowsers)
    if (find_program(std::string(browser.binary))) return browser;
  return kBrowsers.front();
}

std::optional<std::string> find_extension_profile(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return std::nullopt;
  // Listing order, as the file system gives it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().string());
    if (!is_profile_folder(name)) continue;
    if (profile_has_extension(it->path())) return name;
  }
  return std::nullopt;
}

CommandResult ensure_chrome_running() {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return {"ensure_chrome_running", fmt::format("Env error: {}", env.error()), 1};
  const Browser& browser = choose_browser();
  CommandResult running =
      // This user's own browser only: another user's is not one this user's extension can reach.
      run_shell_with_timeout(fmt::format("pgrep -x -u {} '{}' > /dev/null 2>&1", ::getuid(), browser.process),
                             kPgrepLimitSecs);
  if (running.exit_code == 0) return {"ensure_chrome_running", fmt::format("{} is already running.", browser.name), 0};
  const fs::path data_dir = fs::path(env->home) / ".config" / std::string(browser.data_folder);
  return launch(browser, find_extension_profile(data_dir));
}

namespace commands {

Result<ordered_json> ensure_chrome_running(CommandContext&) {
  return command_result_json(mossling::ensure_chrome_running());
}

}  // namespace commands

}  // namespace mossling
