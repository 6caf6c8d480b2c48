#pragma once
// Test knobs and the places the stand-in keeps its files.
//
// Every knob is an environment variable (the app's login shell passes the
// environment through unchanged). A knob may also come from the JSON object in
// the file named by TIDEWELL_FAKE_KNOBS_FILE, which is re-read on every lookup,
// so a test can switch scenarios on a running gateway without restarting it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tidewell_standin {

namespace fs = std::filesystem;
using mossling::Err;
using mossling::Result;

std::optional<std::string> env_value(const char* name);

// The knob's text: a value set in this process wins over the knobs file, which
// wins over the environment. Empty counts as unset.
std::optional<std::string> knob(std::string_view name);
// Sets (or with nullopt clears) a knob for the rest of this process; the
// gateway's control routes change scenarios this way.
void set_knob_override(std::string_view name, std::optional<std::string> value);
long long knob_int(std::string_view name, long long fallback);
bool knob_flag(std::string_view name);

// "\r", "\n", "\t" and "\\" written as escapes in a knob value become the bytes.
std::string unescape_knob(std::string_view text);

// $HOME, or the error text "HOME not set".
Result<fs::path> home_dir();
fs::path tidewell_home(const fs::path& home);          // ~/.tidewell
fs::path config_path(const fs::path& home);            // ~/.tidewell/tidewell.json
// Sessions, transcripts and runs: TIDEWELL_STATE_DIR (trimmed, "~" rules), else ~/.tidewell.
fs::path resolve_state_dir(const fs::path& home, const std::optional<std::string>& override_dir);
fs::path state_dir(const fs::path& home);
fs::path agent_sessions_dir(const fs::path& state, std::string_view agent_id);

std::string trim(std::string_view text);
std::int64_t now_ms();
// "2026-03-01T09:05:07.042Z" for a time in ms since the epoch.
std::string iso_utc_ms(std::int64_t ms);
// "2026-03-01T09:05:07Z".
std::string iso_utc_seconds(std::int64_t ms);
// A random version 4 UUID in lowercase.
std::string random_uuid();

}  // namespace tidewell_standin
