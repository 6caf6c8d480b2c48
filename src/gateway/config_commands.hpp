#pragma once
// Changing the gateway's configuration: through its own command line
// (`tidewell config get|set`), a freshly generated gateway token, and the
// browser section that the application enforces in tidewell.json itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// "qm_" followed by 64 lowercase hex digits from 32 bytes of getrandom(2).
// Fails only when the system cannot deliver the bytes.
Result<std::string> generate_gateway_token();

// The browser rules on a parsed configuration root (nothing for another
// type): `browser` an object (replacing another type; null counts as
// missing) with defaultProfile "tidewell" and, when `browser.profiles` is or
// can be made an object (missing or null), the managed "tidewell" profile
// exactly {"cdpPort": 9222, "color": "#4285F4", "driver": "tidewell"} and no
// "chrome" profile. Answers the key paths it changed, in that order
// ("browser.defaultProfile", "browser.profiles.tidewell",
// "browser.profiles.chrome" when removed); inserting an empty `browser` or
// `browser.profiles` alone is no change.
std::vector<std::string> enforce_browser_profile(json& root);

// Appends "browser" then "memory-core" to plugins.allow where missing,
// creating `plugins` and `allow` when missing or null; a `plugins` or `allow`
// of another type is the user's and left alone. True when it appended one.
bool allow_required_plugins(json& root);

// The user's value that keeps the required plugins out of plugins.allow, as
// the set-up commands name it: "plugins.allow (plugins.allow is a text, not an
// array)"; nothing when the list can take them (or the root is no object).
std::optional<std::string> required_plugins_kept(const json& root);

// What sanitize_browser_config did: whether it changed (and wrote) the file,
// and the user's plugins value it kept (see required_plugins_kept).
struct BrowserSanitized {
  bool changed = false;
  std::optional<std::string> kept;
};

// Enforces the browser section of home's tidewell.json: `browser` an object
// with defaultProfile "tidewell", the managed "tidewell" profile exactly
// {"cdpPort": 9222, "color": "#4285F4", "driver": "tidewell"}, no "chrome"
// profile, and "browser" and "memory-core" in plugins.allow. Writes only when
// something changed (so an unchanged file keeps its comments and layout).
// Whether it changed and wrote the file; no file is no change. A file that
// cannot be read or parsed, a top level or browser.profiles of another type
// (told as the reason) and a write that failed (also logged as a WARN line,
// the file left as it was) are errors.
Result<BrowserSanitized> sanitize_browser_config(std::string_view home);

namespace commands {
Result<ordered_json> run_tidewell_config_get(CommandContext& ctx);
Result<ordered_json> run_tidewell_config_set(CommandContext& ctx);
Result<ordered_json> run_tidewell_config_set_gateway_token(CommandContext& ctx);
Result<ordered_json> sanitize_tidewell_browser_config(CommandContext& ctx);
Result<ordered_json> read_tidewell_config_raw(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
