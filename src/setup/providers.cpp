#include "setup/providers.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/file_lock.hpp"
#include "core/json_path.hpp"
#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/redact.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

struct ProviderRow {
  std::string_view word;
  std::string_view onboard_flag;  // "" when the word cannot be onboarded with a key
  std::string_view env_name;
  std::string_view paste_provider;
  std::vector<std::string_view> status_names;
};

const std::vector<ProviderRow>& provider_rows() {
  static const std::vector<ProviderRow> rows = {
      {"anthropic", "anthropic-api-key", "ANTHROPIC_API_KEY", "anthropic", {"anthropic"}},
      {"openai", "openai-api-key", "OPENAI_API_KEY", "openai", {"openai"}},
      {"gemini", "gemini-api-key", "GOOGLE_API_KEY", "google", {"google", "google-antigravity"}},
      {"google", "gemini-api-key", "GOOGLE_API_KEY", "google", {}},
      {"moonshot", "moonshot-api-key", "MOONSHOT_API_KEY", "moonshot", {"moonshot"}},
      {"kimi-coding", "kimi-code-api-key", "KIMI_API_KEY", "kimi-coding", {"kimi-coding"}},
      {"kimi", "", "KIMI_API_KEY", "moonshot", {"moonshot", "kimi-coding", "kimi"}},
  };
  return rows;
}

const ProviderRow* find_provider(std::string_view word) {
  for (const ProviderRow& row : provider_rows())
    if (row.word == word) return &row;
  return nullptr;
}

std::uint32_t setup_line_limit() {
  return static_cast<std::uint32_t>(timing().setup_line_limit.count());
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The number after the first `marker`; 0 when there is none or it overflows.
std::uint32_t counter_after(std::string_view line, std::string_view marker) {
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = line.substr(at + marker.size());
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  return ec == std::errc() ? value : 0;
}

// The status line's kind of credential; "" when every counter is 0.
std::string_view credential_kind(std::string_view line) {
  if (counter_after(line, "token=") > 0) return "setup_token";
  if (counter_after(line, "api_key=") > 0) return "api_key";
  if (counter_after(line, "oauth=") > 0) return "setup_token";
  return "";
}

// The secret key the line shows (as the gateway masked it), if any: a
// "="-part of a "|"-piece that is a key, or ends in one after a scope.
std::optional<std::string> shown_credential(std::string_view line) {
  constexpr std::string_view kKeyPrefix = "sk-";
  for (std::string_view piece : split(line, '|')) {
    for (std::string_view raw_part : split(trim_unicode_ws(piece), '=')) {
      std::string_view part = trim_unicode_ws(raw_part);
      std::size_t colon = part.rfind(':');
      std::string_view after = colon == std::string_view::npos ? part : part.substr(colon + 1);
      if (after.starts_with(kKeyPrefix)) return std::string(after);
      if (part.starts_with(kKeyPrefix)) return std::string(part);
    }
  }
  return std::nullopt;
}

// The profile saved into the file beside the user's other credentials (a
// setup token, another provider's key), under the lock of its edits so that
// two saves never lose each other's profile. A file that cannot take it is
// theirs and left as it is. Errors: "Failed to write {}: {}", "Cannot save the
// auth profile in {}: {}".
Result<void> save_profile_into(const fs::path& file, std::string_view provider, std::string_view api_key,
                               std::string_view env_name) {
  static std::timed_mutex edits;
  Result<EditLock> lock = EditLock::take(edits, file);
  if (!lock) return Err(fmt::format("Failed to write {}: {}", file.string(), lock.error()));
  // Only this program and the gateway write it: a link or anything but a
  // regular file there is refused as the write refuses it, before anything
  // is read through it.
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(file, ec);
  if (fs::exists(there) && !fs::is_regular_file(there))
    return Err(fmt::format("Failed to write {}: {}", file.string(), kNotARegularFile));
  auto refused = [&](const std::string& why) {
    return Err(fmt::format("Cannot save the auth profile in {}: {}", file.string(), why));
  };
  Result<std::optional<std::string>> existing =
      read_outside_text_if_present(file, JsonLimits{}.max_bytes, {.follow_final_link = false});
  if (!existing) return refused(existing.error());
  Result<std::string> text = auth_profiles_saved_into(existing->value_or("{}"), provider, api_key, env_name);
  if (!text) return refused(text.error());
  if (Result<void> written = write_private_file_atomically(file, *text, FinalLink::refuse); !written)
    return Err(fmt::format("Failed to write {}: {}", file.string(), written.error()));
  return {};
}

}  // namespace

std::optional<std::string_view> onboard_flag(std::string_view provider) {
  const ProviderRow* row = find_provider(provider);
  if (row == nullptr || row->onboard_flag.empty()) return std::nullopt;
  return row->onboard_flag;
}

std::optional<std::string_view> auth_env_name(std::string_view provider) {
  const ProviderRow* row = find_provider(provider);
  if (row == nullptr) return std::nullopt;
  return row->env_name;
}

std::string paste_token_provider(std::string_view provider) {
  const ProviderRow* row = find_provider(provider);
  return std::string(row ? row->paste_provider : provider);
}

std::vector<std::string_view> status_profile_names(std::string_view provider) {
  const ProviderRow* row = find_provider(provider);
  return row ? row->status_names : std::vector<std::string_view>{};
}

ordered_json existing_auth_json(const ExistingAuthStatus& status) {
  ordered_json out = ordered_json::object();
  out["exists"] = status.exists;
  out["kind"] = status.kind;
  out["masked"] = status.masked;
  return out;
}

ExistingAuthStatus parse_existing_auth(std::string_view status_output, std::string_view provider) {
  const std::vector<std::string_view> names = status_profile_names(provider);
  std::optional<ExistingAuthStatus> without_credential;
  for (std::string_view line : split(status_output, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = trim_unicode_ws(line);
    for (std::string_view name : names) {
      if (!trimmed.starts_with(fmt::format("- {}", name))) continue;
      std::string_view kind = credential_kind(line);
      if (kind.empty()) continue;
      if (std::optional<std::string> credential = shown_credential(line))
        return {true, std::string(kind), std::move(*credential)};
      if (!without_credential) without_credential = ExistingAuthStatus{true, std::string(kind), ""};
      break;
    }
  }
  return without_credential.value_or(ExistingAuthStatus{});
}

Result<std::string> auth_profiles_saved_into(std::string_view existing, std::string_view provider,
                                             std::string_view api_key, std::string_view env_name) {
  // An empty file (a write cut short elsewhere, a `touch`) holds nothing to keep.
  const bool empty = existing.find_first_not_of(" \t\r\n") == std::string_view::npos;
  Result<ordered_json> doc = parse_ordered_json(empty ? std::string_view("{}") : existing);
  if (!doc) return Err(doc.error());
  if (!doc->is_object())
    return Err(fmt::format("the top level is {}, not an object", json_kind_text(json(*doc))));
  const auto mine = doc->find("profiles");
  const bool has_profiles = mine != doc->end() && !mine->is_null();
  if (has_profiles && !mine->is_object())
    return Err(fmt::format("profiles is {}, not an object", json_kind_text(json(*mine))));
  ordered_json profile = ordered_json::object();
  profile["provider"] = provider;
  profile["apiKey"] = api_key;
  profile["env"] = env_name;
  // The file's own keys first in the gateway's order, then every other key as
  // it stands; the saved profile replaces the provider's own or joins the
  // others, and is the default.
  ordered_json saved = ordered_json::object();
  const auto version = doc->find("version");
  saved["version"] = version != doc->end() && !version->is_null() ? *version : ordered_json(1);
  saved["default"] = provider;
  saved["profiles"] = has_profiles ? *mine : ordered_json::object();
  saved["profiles"][std::string(provider)] = std::move(profile);
  for (const auto& [key, value] : doc->items())
    if (!saved.contains(key)) saved[key] = value;
  // The arguments arrive as JSON texts, so they are valid UTF-8; full JSON
  // escaping keeps a pasted tab or line feed readable.
  Result<std::string> text = to_pretty_json(saved);
  if (!text) return Err(text.error());
  return *text + "\n";
}

namespace commands {

Result<ordered_json> save_provider_onboard(CommandContext& ctx) {
  const std::string& provider = ctx.text("provider");
  const std::string& api_key = ctx.text("apiKey");
  std::optional<std::string_view> flag = onboard_flag(provider);
  if (!flag) {
    return command_result_json(
        {"tidewell onboard", fmt::format("Unknown provider for onboard: {}", provider), 1});
  }
  const std::string key_word = single_quote(api_key);
  const std::string line = fmt::format("tidewell onboard --non-interactive --{} {}", *flag, key_word);
  CommandResult r = run_shell_in_background(line);
  // The gateway takes the key only as an argument; the answer shows it
  // masked, and so does what the program printed (an echo of its arguments,
  // an error naming the key).
  r.command = masked(line, key_word);
  r.output = masked(masked(std::move(r.output), key_word), api_key);
  return command_result_json(r);
}

Result<ordered_json> save_provider_config(CommandContext& ctx) {
  const std::string& model = ctx.text("model");
  if (model.empty()) return command_result_json({"tidewell models set", "No model specified.", 1});
  return command_result_json(run_shell_with_timeout(
      fmt::format("tidewell models set {}", single_quote(model)), setup_line_limit()));
}

Result<ordered_json> check_existing_auth(CommandContext& ctx) {
  CommandResult r = run_shell_with_timeout("tidewell models status", setup_line_limit());
  if (r.exit_code != 0) return existing_auth_json({});
  return existing_auth_json(parse_existing_auth(r.output, ctx.text("provider")));
}

Result<ordered_json> save_auth_profile(CommandContext& ctx) {
  const std::string& provider = ctx.text("provider");
  CommandResult r{"write auth-profiles.json", "", 1};
  Result<EnvSnapshot> env = read_env_snapshot();
  std::optional<std::string_view> env_name = auth_env_name(provider);
  if (!env) {
    r.output = env.error();
  } else if (!env_name) {
    r.output = fmt::format("Unknown provider: {}", provider);
  } else {
    const fs::path dir = fs::path(env->home) / ".tidewell" / "agents" / "main" / "agent";
    const fs::path file = dir / "auth-profiles.json";
    if (Result<void> made = make_private_folder(dir); !made) {
      r.output = fmt::format("Failed to create {}: {}", dir.string(), made.error());
    } else if (Result<void> saved = save_profile_into(file, provider, ctx.text("apiKey"), *env_name); !saved) {
      r.output = saved.error();
    } else {
      r = {r.command, fmt::format("Saved auth profile at {}", file.string()), 0};
    }
  }
  return command_result_json(r);
}

}  // namespace commands

}  // namespace mossling
