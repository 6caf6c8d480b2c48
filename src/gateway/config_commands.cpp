#include "gateway/config_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/redact.hpp"
#include "core/timing.hpp"
#include "core/json_path.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "gateway";

// The browser profile the application manages; replaced whole when it differs.
json managed_browser_profile() {
  return json{{"cdpPort", 9222}, {"color", "#4285F4"}, {"driver", "tidewell"}};
}

Result<ordered_json> run_line(std::string line, std::chrono::seconds limit) {
  return command_result_json(
      run_shell_with_timeout(std::move(line), static_cast<std::uint64_t>(limit.count())));
}

// The line would end at a NUL: the gateway would get another key (or value)
// than the one asked for, with its quote left open.
std::optional<std::string> nul_refusal(std::string_view key, std::optional<std::string_view> value = {}) {
  if (key.find('\0') != std::string_view::npos) return "Invalid config key: it holds a NUL character";
  if (value && value->find('\0') != std::string_view::npos)
    return "Invalid config value: it holds a NUL character";
  return std::nullopt;
}

Result<ordered_json> run_config_line(std::string line, std::chrono::seconds limit,
                                     std::optional<std::string> refusal) {
  if (refusal) return command_result_json({std::move(line), std::move(*refusal), 1});
  return run_line(std::move(line), limit);
}

}  // namespace

std::vector<std::string> enforce_browser_profile(json& root) {
  std::vector<std::string> changed;
  if (!root.is_object()) return changed;
  // Missing or null, `browser` is made an object without that alone being a
  // change; another type is replaced, and the settings put in it say so.
  json* b = make_json_object_path(root, {"browser"});
  if (b == nullptr) b = &(root["browser"] = json::object());
  auto default_profile = b->find("defaultProfile");
  if (default_profile == b->end() || *default_profile != "tidewell") {
    (*b)["defaultProfile"] = "tidewell";
    changed.emplace_back("browser.defaultProfile");
  }
  // A null `profiles` holds no profile of the user's: made an object like a
  // missing one. Another type is the user's and stays.
  if (json* profiles = make_json_object_path(*b, {"profiles"})) {
    const json wanted = managed_browser_profile();
    auto tidewell = profiles->find("tidewell");
    // Compared as written: JSON equality would take 9222.0 for 9222.
    if (tidewell == profiles->end() || tidewell->dump() != wanted.dump()) {
      (*profiles)["tidewell"] = wanted;
      changed.emplace_back("browser.profiles.tidewell");
    }
    if (profiles->contains("chrome")) {
      remove_chrome_profile(*profiles);
      changed.emplace_back("browser.profiles.chrome");
    }
  }
  return changed;
}

bool allow_required_plugins(json& root) {
  if (!root.is_object()) return false;
  json* allow = find_json_path(root, {"plugins", "allow"});
  if (allow == nullptr || allow->is_null()) {
    // Missing or null: a list of the required ones, unless `plugins` is the user's value of another type.
    json* plugins = make_json_object_path(root, {"plugins"});
    if (plugins == nullptr) return false;
    allow = &((*plugins)["allow"] = json::array());
  }
  if (!allow->is_array()) return false;
  bool changed = false;
  for (const char* name : {"browser", "memory-core"}) {
    if (!json_list_contains(json(name), *allow)) {
      allow->push_back(name);
      changed = true;
    }
  }
  return changed;
}

std::optional<std::string> required_plugins_kept(const json& root) {
  std::optional<std::string> mismatch = json_kind_mismatch(root, {"plugins", "allow"}, JsonKind::array);
  if (!mismatch || !root.is_object()) return std::nullopt;
  return fmt::format("plugins.allow ({})", *mismatch);
}

Result<std::string> generate_gateway_token() {
  Result<std::string> hex = random_hex(32);
  if (!hex) return Err(fmt::format("Failed to read random bytes: {}", hex.error()));
  return "qm_" + *hex;
}

Result<BrowserSanitized> sanitize_browser_config(std::string_view home) {
  const auto path = tidewell_config_path(home);
  auto write_failed = [&](const std::string& why) -> Result<BrowserSanitized> {
    log_warn(kService, fmt::format("sanitize_browser_config: failed to write {}: {}", path.string(), why));
    // A change may have been needed and did not happen: never answered as "no change".
    return Err(fmt::format("Cannot write tidewell.json: {}", why));
  };
  Result<TidewellConfigLock> lock = lock_tidewell_config(path);
  if (!lock) return write_failed(lock.error());
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return BrowserSanitized{};  // nothing written yet: nothing to enforce
  Result<std::string> text = read_text_file(path);
  if (!text) return Err(fmt::format("Cannot read tidewell.json: {}", text.error()));
  Result<json> root = parse_json5(*text);
  if (!root) return Err(fmt::format("Cannot parse tidewell.json: {}", root.error()));
  // A browser section that cannot be enforced is told, never answered as "no change".
  if (std::optional<std::string> blocker = json_object_path_blocker(*root, {}))
    return Err(fmt::format("Cannot enforce the browser config in tidewell.json: {}, not an object", *blocker));
  // Both rules run; either one changing something is a reason to write.
  BrowserSanitized done;
  done.changed = !enforce_browser_profile(*root).empty();
  if (allow_required_plugins(*root)) done.changed = true;
  done.kept = required_plugins_kept(*root);
  std::optional<std::string> blocked = json_object_path_blocker(*root, {"browser", "profiles"});
  if (blocked) {
    blocked = fmt::format("Cannot enforce the browser config in tidewell.json: {}, not an object", *blocked);
    if (done.kept) *blocked += fmt::format(". Kept: {}", *done.kept);
  }
  if (!done.changed) return blocked ? Result<BrowserSanitized>(Err(*blocked)) : Result<BrowserSanitized>(done);
  Result<std::string> serialised = tidewell_config_text(*root);
  if (!serialised) return write_failed(serialised.error());
  Result<void> written = write_tidewell_config_text(path, *serialised);
  if (!written) return write_failed(written.error());
  log_info(kService,
           fmt::format("sanitize_browser_config: browser config enforced in {}", path.string()));
  if (blocked) return Err(*blocked);
  return done;
}

namespace commands {

Result<ordered_json> run_tidewell_config_get(CommandContext& ctx) {
  const std::string& key = ctx.text("key");
  return run_config_line(fmt::format("tidewell config get {}", single_quote(key)),
                         timing().tidewell_config_get_limit, nul_refusal(key));
}

Result<ordered_json> run_tidewell_config_set(CommandContext& ctx) {
  const std::string& key = ctx.text("key");
  const std::string& value = ctx.text("value");
  return run_config_line(
      fmt::format("tidewell config set {} {}", single_quote(key), single_quote(value)),
      timing().tidewell_config_set_limit, nul_refusal(key, value));
}

Result<ordered_json> run_tidewell_config_set_gateway_token(CommandContext&) {
  Result<std::string> token = generate_gateway_token();
  if (!token) return Err(token.error());
  // The gateway's command line takes the token only as an argument. The caller
  // finds it in the gateway's configuration; the answer never shows it.
  CommandResult r = run_shell_with_timeout(
      fmt::format("tidewell config set gateway.auth.token {}", single_quote(*token)),
      static_cast<std::uint64_t>(timing().tidewell_config_set_limit.count()));
  r.command = masked(std::move(r.command), *token);
  r.output = masked(std::move(r.output), *token);
  // A file other local users may read would show them the new token.
  if (Result<EnvSnapshot> snap = read_env_snapshot()) make_tidewell_config_private(snap->home);
  return command_result_json(r);
}

Result<ordered_json> sanitize_tidewell_browser_config(CommandContext&) {
  CommandResult r{"sanitize browser config", "", 0};
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) {
    r.output = snap.error();
    r.exit_code = 1;
  } else {
    Result<BrowserSanitized> done = sanitize_browser_config(snap->home);
    if (!done) {
      r.output = done.error();
      r.exit_code = 1;
    } else {
      r.output = done->changed ? "Updated browser config" : "No browser config changes needed";
      // The user's plugins value of another type stays; the answer says so.
      if (done->kept) r.output += fmt::format(". Kept: {}", *done->kept);
    }
  }
  return command_result_json(r);
}

Result<ordered_json> read_tidewell_config_raw(CommandContext&) {
  return command_result_json(mossling::read_tidewell_config_raw());
}

}  // namespace commands
}  // namespace mossling
