#include "setup/memory_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/json_path.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "gateway/tidewell_config.hpp"
#include "setup/config_update.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "setup";

bool is_true(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool is_text(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Integers only: a JSON5 300000.0 parses as a fraction and does not count.
bool is_qmd_timeout(const json* timeout) {
  return timeout != nullptr && timeout->is_number_integer() &&
         (timeout->is_number_unsigned() ? timeout->get<std::uint64_t>() == 300000
                                        : timeout->get<std::int64_t>() == 300000);
}

// A value as an answer quotes it: compact JSON, cut short when long.
std::string shown_value(const json& value) {
  Result<std::string> text = to_compact_json(value);
  std::string shown = text ? *text : std::string(json_kind_text(value));
  constexpr std::size_t kMaxShown = 60;
  if (shown.size() > kMaxShown) shown = std::string(truncate_utf8_bytes(shown, kMaxShown)) + "…";
  return shown;
}

// Null is no setting of the user's: filled in like a missing key.
void set_if_absent(json& object, std::string_view key, json value) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) object[std::string(key)] = std::move(value);
}

bool path_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

enum class McporterServer { present, added };

// qmd's server in ~/.mcporter/mcporter.json: there already (any object under
// mcpServers.qmd, the user's own included), or added beside the other servers.
// A file that cannot be read, a top level or mcpServers of another type and a
// mcpServers.qmd of another type (false, a text) are the user's: the file is
// left as it is and the reason told. The folder and the file may hold other
// servers' credentials: both are made private to the user, also when they
// were there before and are not rewritten.
Result<McporterServer> ensure_qmd_mcporter_server(std::string_view home) {
  const fs::path dir = fs::path(home) / ".mcporter";
  const fs::path path = dir / "mcporter.json";
  auto refused = [&](const std::string& why) -> Result<McporterServer> {
    return Err(fmt::format("Cannot add the qmd server to {}: {}", path.string(), why));
  };
  if (Result<void> made = make_private_folder(dir); !made) {
    log_warn(kService, fmt::format("Failed to create mcporter config dir: {}", made.error()));
    return refused(made.error());
  }
  json doc = json::object();
  if (path_exists(path)) {
    if (Result<void> tightened = make_private_file(path); !tightened)
      log_warn(kService, fmt::format("Failed to make mcporter config private: {}", tightened.error()));
    Result<std::string> text = read_text_file(path);
    // An empty file (a write cut short elsewhere, a `touch`) holds nothing to keep.
    const bool blank = text && text->find_first_not_of(" \t\r\n") == std::string::npos;
    Result<json> parsed = !text ? Result<json>(Err(text.error())) : blank ? json::object() : parse_json5(*text);
    if (!parsed) {
      // The file may list the user's other servers: rewriting it from
      // nothing would lose them.
      log_warn(kService, fmt::format("Failed to read mcporter config, left unchanged: {}", parsed.error()));
      return refused(parsed.error());
    }
    doc = std::move(parsed).value();
  }
  if (std::optional<std::string> mismatch = json_kind_mismatch(doc, {"mcpServers", "qmd"}, JsonKind::object))
    return refused(*mismatch);
  const json* qmd = find_json_path(doc, {"mcpServers", "qmd"});
  if (qmd != nullptr && qmd->is_object()) return McporterServer::present;
  (*make_json_object_path(doc, {"mcpServers"}))["qmd"] = {{"command", "qmd mcp"}, {"keepAlive", true}};
  Result<std::string> text = to_pretty_json(doc);
  // Private whatever its mode was: the file may hold other servers' credentials.
  // It is the MCP tool's own configuration, which a user may keep behind a link.
  Result<void> written = text ? write_private_file_atomically(path, *text, FinalLink::follow)
                              : Result<void>(Err(text.error()));
  if (!written) {
    log_warn(kService, fmt::format("Failed to write mcporter config: {}", written.error()));
    return refused(written.error());
  }
  return McporterServer::added;
}

}  // namespace

bool is_qmd_memory_configured(const json& root) {
  if (!is_text(find_json_path(root, {"memory", "backend"}), "qmd")) return false;
  const json* mcporter = find_json_path(root, {"memory", "qmd", "mcporter"});
  if (mcporter == nullptr || !mcporter->is_object()) return false;
  if (!is_true(find_json_path(*mcporter, {"enabled"})) ||
      !is_true(find_json_path(*mcporter, {"startDaemon"})) ||
      !is_text(find_json_path(*mcporter, {"serverName"}), "qmd"))
    return false;
  return is_qmd_timeout(find_json_path(root, {"memory", "qmd", "limits", "timeoutMs"}));
}

std::vector<std::string> qmd_memory_blockers(const json& root) {
  std::vector<std::string> reasons;
  for (auto path : {std::initializer_list<std::string_view>{"memory", "qmd", "mcporter"},
                    std::initializer_list<std::string_view>{"memory", "qmd", "limits"}}) {
    std::optional<std::string> blocker = json_object_path_blocker(root, path);
    if (!blocker) continue;
    std::string reason = fmt::format("{}, not an object", *blocker);
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
  }
  if (!reasons.empty()) return reasons;
  // Each setting the back-end reads, with the type it reads it as. A value of
  // that type is the user's own choice and kept, whatever it is.
  auto check = [&](std::initializer_list<std::string_view> at, std::string_view name, std::string_view wanted,
                   bool (*holds)(const json&)) {
    const json* value = find_json_path(root, at);
    if (value != nullptr && !value->is_null() && !holds(*value))
      reasons.push_back(fmt::format("{} is {}, not {}", name, shown_value(*value), wanted));
  };
  auto is_string = [](const json& v) { return v.is_string(); };
  auto is_boolean = [](const json& v) { return v.is_boolean(); };
  check({"memory", "backend"}, "memory.backend", "\"qmd\"", is_string);
  check({"memory", "qmd", "mcporter", "enabled"}, "memory.qmd.mcporter.enabled", "a boolean", is_boolean);
  check({"memory", "qmd", "mcporter", "startDaemon"}, "memory.qmd.mcporter.startDaemon", "a boolean",
        is_boolean);
  check({"memory", "qmd", "mcporter", "serverName"}, "memory.qmd.mcporter.serverName", "a text", is_string);
  check({"memory", "qmd", "limits", "timeoutMs"}, "memory.qmd.limits.timeoutMs", "a number",
        [](const json& v) { return v.is_number(); });
  return reasons;
}

void fill_qmd_memory_settings(json& root) {
  json* memory = make_json_object_path(root, {"memory"});
  if (memory == nullptr) return;
  set_if_absent(*memory, "backend", "qmd");
  json* qmd = make_json_object_path(*memory, {"qmd"});
  if (qmd == nullptr) return;
  if (json* mcporter = make_json_object_path(*qmd, {"mcporter"})) {
    set_if_absent(*mcporter, "enabled", true);
    set_if_absent(*mcporter, "serverName", "qmd");
    set_if_absent(*mcporter, "startDaemon", true);
  }
  if (json* limits = make_json_object_path(*qmd, {"limits"}))
    set_if_absent(*limits, "timeoutMs", 300000);
  set_if_absent(*qmd, "searchMode", "query");
  set_if_absent(*qmd, "includeDefaultMemory", true);
  set_if_absent(*qmd, "sessions", {{"enabled", true}});
  set_if_absent(*qmd, "update", {{"interval", "5m"}, {"onBoot", true}});
}

std::string memory_state_dir(std::string_view home) {
  if (std::optional<std::string> state = env_text("TIDEWELL_STATE_DIR")) return *state;
  return fmt::format("{}/.tidewell", home);
}

void ensure_claude_search_settings(const fs::path& path) {
  if (!path_exists(path)) (void)write_file_atomically(path, kClaudeSearchSettings, FinalLink::refuse);
}

CommandResult setup_claude_memory() {
  CommandResult r{"setup Claude memory", "", 1};
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) {
    r.output = env.error();
    return r;
  }
  const fs::path path = tidewell_config_path(env->home);
  Result<TidewellConfigLock> lock = lock_tidewell_config(path);
  if (!lock) {
    r.output = fmt::format("Failed to write config: {}", lock.error());
    return r;
  }
  Result<json> root = read_tidewell_config_for_update(path);
  if (!root) {
    r.output = root.error();
    return r;
  }
  json* memory = make_json_object_path(*root, {"memory"});
  if (memory == nullptr) {
    r.output = fmt::format("Cannot set memory.backend in {}: {}, not an object", path.string(),
                           json_object_path_blocker(*root, {"memory"}).value_or("memory"));
    return r;
  }
  (*memory)["backend"] = "claude";
  ensure_claude_search_settings(path.parent_path() / kClaudeSearchSettingsFile);
  Result<std::string> text = tidewell_config_text(*root);
  Result<void> written =
      text ? write_tidewell_config_text(path, *text) : Result<void>(Err(text.error()));
  if (!written) {
    r.output = fmt::format("Failed to write config: {}", written.error());
    return r;
  }
  r.output = "Claude memory backend configured";
  r.exit_code = 0;
  return r;
}

CommandResult setup_qmd_memory() {
  CommandResult r{"setup QMD memory", "", 1};
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) {
    r.output = env.error();
    return r;
  }
  const fs::path path = tidewell_config_path(env->home);
  std::optional<std::string> other_backend;
  bool wrote_mcporter = false;
  // The memory settings are written only once qmd's server is in place: a
  // failure on the way leaves has_memory false, so the next start tries again.
  Result<bool> wrote = update_tidewell_config(env->home, [&](json& root) -> Result<bool> {
    if (const std::string* backend = find_json_text(root, {"memory", "backend"}); backend && *backend != "qmd") {
      other_backend = *backend;  // the user's choice of another back-end
      return false;
    }
    json filled = root;
    if (!is_qmd_memory_configured(root)) fill_qmd_memory_settings(filled);
    // A value of another type than the back-end reads is kept and named;
    // nothing is written.
    if (std::vector<std::string> reasons = qmd_memory_blockers(filled); !reasons.empty())
      return Err(fmt::format("Cannot set up QMD memory in {}: {}", path.string(), fmt::join(reasons, "; ")));
    Result<McporterServer> server = ensure_qmd_mcporter_server(env->home);
    if (!server) return Err(server.error());
    wrote_mcporter = *server == McporterServer::added;
    // A setting the user chose (a timeoutMs of their own, mcporter switched
    // off) stays, so the configuration may stay incomplete: with nothing
    // filled in it is not rewritten, at every start that asks again.
    if (filled == root) return false;
    root = std::move(filled);
    return true;
  });
  if (!wrote) {
    r.output = wrote.error();
    return r;
  }
  std::vector<std::string_view> changes;
  if (*wrote) changes.push_back("memory config");
  if (wrote_mcporter) changes.push_back("mcporter config");
  if (other_backend) {
    r.output = fmt::format("QMD memory not set up: memory.backend \"{}\" is kept", *other_backend);
  } else {
    r.output = changes.empty() ? std::string("QMD memory already configured")
                               : fmt::format("QMD memory setup complete ({})", fmt::join(changes, ", "));
  }
  r.exit_code = 0;
  return r;
}

namespace commands {

Result<ordered_json> setup_claude_memory(CommandContext&) {
  return command_result_json(mossling::setup_claude_memory());
}

Result<ordered_json> setup_qmd_memory(CommandContext&) {
  return command_result_json(mossling::setup_qmd_memory());
}

}  // namespace commands

}  // namespace mossling
