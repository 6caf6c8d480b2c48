#include "setup/memory_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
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

void set_if_absent(json& object, std::string_view key, json value) {
  if (!object.contains(key)) object[std::string(key)] = std::move(value);
}

bool path_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The MCP runner's folder with its parents. Made private (0700) when we make it,
// as the file in it may hold credentials; one that exists is the runner's and
// keeps its mode.
Result<void> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return Err(last_os_error_text());
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Err(os_error_text(EEXIST));
  return {};
}

// Adds qmd's server to ~/.mcporter/mcporter.json unless the file names one
// already; answers whether it wrote the file. Problems are logged, never
// fatal: the gateway still works without the MCP entry.
bool add_qmd_mcporter_server(std::string_view home) {
  const fs::path dir = fs::path(home) / ".mcporter";
  const fs::path path = dir / "mcporter.json";
  json doc = json::object();
  if (path_exists(path)) {
    Result<std::string> text = read_text_file(path);
    Result<json> parsed = text ? parse_json5(*text) : Result<json>(Err(text.error()));
    if (!parsed) {
      // The file may list the user's other servers: rewriting it from
      // nothing would lose them.
      log_warn(kService, fmt::format("Failed to read mcporter config, left unchanged: {}",
                                     parsed.error()));
      return false;
    }
    doc = std::move(parsed).value();
    const json* servers = find_json_path(doc, {"mcpServers"});
    if (servers != nullptr && servers->is_object() && servers->contains("qmd")) return false;
  }
  if (Result<void> made = make_folder(dir); !made)
    log_warn(kService, fmt::format("Failed to create mcporter config dir: {}", made.error()));
  if (json* servers = make_json_object_path(doc, {"mcpServers"}))
    (*servers)["qmd"] = {{"command", "qmd mcp"}, {"keepAlive", true}};
  Result<std::string> text = to_pretty_json(doc);
  // Private whatever its mode was: the file may hold other servers' credentials.
  // It is the MCP tool's own configuration, which a user may keep behind a link.
  Result<void> written = text ? write_private_file_atomically(path, *text, FinalLink::follow)
                              : Result<void>(Err(text.error()));
  if (!written) {
    log_warn(kService, fmt::format("Failed to write mcporter config: {}", written.error()));
    return false;
  }
  return true;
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
  const json* timeout = find_json_path(root, {"memory", "qmd", "limits", "timeoutMs"});
  // Integers only: a JSON5 300000.0 parses as a fraction and does not count.
  return timeout != nullptr && timeout->is_number_integer() &&
         (timeout->is_number_unsigned() ? timeout->get<std::uint64_t>() == 300000
                                        : timeout->get<std::int64_t>() == 300000);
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
  // A root or memory of another type is written back as it is.
  if (json* memory = make_json_object_path(*root, {"memory"})) (*memory)["backend"] = "claude";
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
  std::vector<std::string_view> changes;
  // Written even when the root is no object and nothing could be filled in.
  Result<bool> wrote = update_tidewell_config(env->home, [](json& root) -> Result<bool> {
    if (is_qmd_memory_configured(root)) return false;
    fill_qmd_memory_settings(root);
    return true;
  });
  if (!wrote) {
    r.output = wrote.error();
    return r;
  }
  if (*wrote) changes.push_back("memory config");
  if (add_qmd_mcporter_server(env->home)) changes.push_back("mcporter config");
  r.output = changes.empty()
                 ? std::string("QMD memory already configured")
                 : fmt::format("QMD memory setup complete ({})", fmt::join(changes, ", "));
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
