/*
 * Reads, edits and writes tidewell.json. Readers parse it as JSON5 and pick values out through
 * member, which turns a missing key or a parent that is no object into nullptr, so a gap in the
 * gateway settings becomes a default rather than an error. edit_tidewell_config holds the lock
 * from read to write and lets a callback change the tree and say whether to write. The write
 * functions take no lock themselves, so a caller that changes existing content must hold
 * lock_tidewell_config around its read and write.
 */
#include "gateway/tidewell_config.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChatService = "tidewell-chat";

// The member `key` of an object, or nullptr.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A whole number that fits a port; nothing for fractions, strings, negatives
// and numbers past 65535.
std::optional<std::uint16_t> port_value(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // is_number_integer holds for signed and unsigned values alike, so each is read in its own type;
  // a huge unsigned number read as signed could turn negative. 18789 passes, 65536 and -1 give
  // nothing.
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(n);
  }
  auto n = value->get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::uint16_t port_of_gateway(const json& gateway) {
  return port_value(member(gateway, "port")).value_or(kDefaultGatewayPort);
}

// gateway.auth.token; only when that key is absent, gateway.auth.password.
// The member taken counts only as a string.
std::optional<std::string> credential_of_gateway(const json& gateway) {
  const json* auth = member(gateway, "auth");
  if (auth == nullptr || !auth->is_object()) return std::nullopt;
  const json* taken = member(*auth, "token");
  // A token of the wrong type hides the password: with a number under "token" the answer is
  // nothing, and read_gateway_config then turns to the environment.
  if (taken == nullptr) taken = member(*auth, "password");
  if (taken == nullptr || !taken->is_string()) return std::nullopt;
  return taken->get<std::string>();
}

// Walks http, endpoints, responses and stops with false at the first level that is missing or no
// object; enabled must be the boolean true, not the text "true".
bool responses_enabled_of_gateway(const json& gateway) {
  const json* node = &gateway;
  for (std::string_view key : {"http", "endpoints", "responses"}) {
    node = member(*node, key);
    if (node == nullptr || !node->is_object()) return false;
  }
  const json* enabled = member(*node, "enabled");
  return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

// The object member `key` of `parent`, created empty when missing; nullptr
// when it exists with another type.
json* object_member(json& parent, std::string_view key) {
  // parent must already be an object: operator[] with a key throws on an array, a text or a
  // number.
  auto it = parent.find(key);
  if (it == parent.end()) return &(parent[std::string(key)] = json::object());
  return it->is_object() ? &*it : nullptr;
}

}  // namespace

fs::path tidewell_config_path(std::string_view home) {
  return fs::path(home) / ".tidewell" / "tidewell.json";
}

Result<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
  return read_outside_text(path, max_bytes);
}

Result<std::string> tidewell_config_text(const json& root) {
  Result<std::string> text = to_pretty_json(root);
  if (!text) return Err(fmt::format("JSON serialize: {}", text.error()));
  return text;
}

Result<void> write_tidewell_config(const fs::path& path, const json& root) {
  Result<std::string> text = tidewell_config_text(root);
  if (!text) return Err(text.error());
  Result<void> written = write_tidewell_config_text(path, *text);
  if (!written) return Err(fmt::format("Cannot write tidewell.json: {}", written.error()));
  return {};
}

Result<void> write_tidewell_config_text(const fs::path& path, std::string_view text) {
  // 0600 whatever its mode was: it holds the gateway's token or password and
  // the account's token, which no other local user may read.
  // A user may keep it in a dotfiles repository and link to it.
  return write_private_file_atomically(path, text, FinalLink::follow);
}

void make_tidewell_config_private(std::string_view home) {
  const fs::path path = tidewell_config_path(home);
  std::error_code ec;
  // A missing file is no failure, as there is nothing to tighten; a look that fails ends here just
  // as quietly.
  if (!fs::exists(path, ec)) return;
  if (Result<void> tightened = make_private_file(path); !tightened)
    log_warn("system", fmt::format("Failed to make tidewell.json private: {}", tightened.error()));
}

Result<TidewellConfigLock> lock_tidewell_config(const fs::path& path) {
  // One mutex for the whole process, shared by every caller whatever path it passes.
  static std::timed_mutex edits;
  return EditLock::take(edits, path);
}

Result<bool> edit_tidewell_config(std::string_view home,
                                  const std::function<Result<bool>(json& root)>& change) {
  const fs::path path = tidewell_config_path(home);
  // Taken before the read and held to the return, so that two edits cannot both start from the
  // same text and the later write undo the earlier.
  Result<TidewellConfigLock> lock = lock_tidewell_config(path);
  if (!lock) return Err(fmt::format("Cannot write tidewell.json: {}", lock.error()));
  Result<std::string> text = read_text_file(path);
  if (!text) return Err(fmt::format("Cannot read tidewell.json: {}", text.error()));
  Result<json> root = parse_json5(*text);
  if (!root) return Err(fmt::format("Cannot parse tidewell.json: {}", root.error()));
  if (!root->is_object()) return Err("tidewell.json root is not an object");
  Result<bool> changed = change(*root);
  if (!changed) return Err(changed.error());
  // No change means no write, so the file keeps its text and layout; a real change rewrites it
  // whole from the parsed tree. An error from the callback leaves it untouched as well.
  if (!*changed) return false;
  Result<void> written = write_tidewell_config(path, *root);
  if (!written) return Err(written.error());
  return true;
}

CommandResult read_tidewell_config_raw() {
  CommandResult r{"read_tidewell_config_raw", "", 1};
  std::optional<std::string> home = home_text();
  if (!home) {
    r.output = "HOME not set";
    return r;
  }
  std::optional<std::string> state_dir = env_text("TIDEWELL_STATE_DIR");
  // TIDEWELL_STATE_DIR replaces the whole .tidewell directory: with /srv/state the file is
  // /srv/state/tidewell.json.
  const fs::path path =
      (state_dir ? fs::path(*state_dir) : fs::path(*home) / ".tidewell") / "tidewell.json";
  Result<std::string> text = read_text_file(path);
  if (!text) {
    r.output = fmt::format("Failed to read {}: {}", path.string(), text.error());
    return r;
  }
  Result<json> parsed = parse_json5(*text);
  if (!parsed) {
    r.output = fmt::format("Failed to parse config: {}", parsed.error());
    return r;
  }
  Result<std::string> compact = to_compact_json(*parsed);
  // When the tree cannot be serialized, the text as read is the answer, still with exit code 0, so
  // the output may then be JSON5.
  r.output = compact ? std::move(compact).value() : std::move(text).value();
  r.exit_code = 0;
  return r;
}

// Every failure to read or parse ends in the default port, so callers cannot tell a missing file
// from one without a port; read_gateway_config reports the first as an error.
std::uint16_t read_gateway_port(std::string_view home) {
  Result<std::string> text = read_text_file(tidewell_config_path(home));
  if (!text) return kDefaultGatewayPort;
  Result<json> root = parse_json5(*text);
  if (!root) return kDefaultGatewayPort;
  const json* gateway = member(*root, "gateway");
  if (gateway == nullptr || !gateway->is_object()) return kDefaultGatewayPort;
  return port_of_gateway(*gateway);
}

std::uint16_t configured_gateway_port() {
  Result<EnvSnapshot> snap = read_env_snapshot();
  return snap ? read_gateway_port(snap->home) : kDefaultGatewayPort;
}

Result<GatewayConnectionConfig> read_gateway_config(const EnvSnapshot& snap) {
  const fs::path path = tidewell_config_path(snap.home);
  log_info(kChatService, fmt::format("read_gateway_config: config_path={}", path.string()));
  Result<std::string> text = read_text_file(path);
  if (!text) return Err(fmt::format("Could not read config: {}", text.error()));
  Result<json> root = parse_json5(*text);
  if (!root) return Err(fmt::format("Invalid JSON5 in tidewell.json: {}", root.error()));

  std::uint16_t port = kDefaultGatewayPort;
  GatewayConnectionConfig config;
  const json* gateway = member(*root, "gateway");
  if (gateway != nullptr && gateway->is_object()) {
    port = port_of_gateway(*gateway);
    config.token = credential_of_gateway(*gateway);
    config.responses_enabled = responses_enabled_of_gateway(*gateway);
  }
  // The environment only fills a gap: a credential in the file wins, then gateway_token, then
  // gateway_password.
  if (!config.token) config.token = snap.gateway_token ? snap.gateway_token : snap.gateway_password;
  config.base_url = fmt::format("http://127.0.0.1:{}", port);
  // The credential is logged as present or not, never as text.
  log_info(kChatService,
           fmt::format("read_gateway_config: port={}, token={}, responses_enabled={}, base_url={}",
                       port, config.token.has_value(), config.responses_enabled, config.base_url));
  return config;
}

// False means root is unchanged, which suits the callback of edit_tidewell_config. Once one level
// is created, those below it are missing too and are created in turn, ending in enabled = true;
// only a wrong type on the way or enabled already true gives false. From {} and the name x comes
// {"plugins":{"entries":{"x":{"enabled":true}}}}.
bool enable_plugin_entry(json& root, std::string_view name) {
  if (!root.is_object()) return false;
  json* plugins = object_member(root, "plugins");
  if (plugins == nullptr) return false;
  json* entries = object_member(*plugins, "entries");
  if (entries == nullptr) return false;
  json* entry = object_member(*entries, name);
  if (entry == nullptr) return false;
  auto enabled = entry->find("enabled");
  if (enabled != entry->end() && enabled->is_boolean() && enabled->get<bool>()) return false;
  (*entry)["enabled"] = true;
  return true;
}

void remove_chrome_profile(json& profiles) {
  if (profiles.is_object()) profiles.erase("chrome");
}

// Compares by JSON value, so 1 matches 1.0 but not "1"; a list that is not an array contains
// nothing.
bool json_list_contains(const json& value, const json& list) {
  return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace mossling
