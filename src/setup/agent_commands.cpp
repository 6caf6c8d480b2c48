#include "setup/agent_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/command_result.hpp"
#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/os_error.hpp"
#include "setup/agents.hpp"
#include "setup/identity_document.hpp"

namespace mossling::commands {
namespace {

namespace fs = std::filesystem;

// The workspace folder with its missing parents (0777 less the umask).
Result<void> create_workspace(const std::string& workspace) {
  std::error_code ec;
  fs::create_directories(workspace, ec);
  if (ec) return Err(fmt::format("Failed to create workspace dir: {}", os_error_text(ec.value())));
  return {};
}

// Replaces a document whole; a reader never sees it half written. The user
// edits these too and may keep them elsewhere behind a link. One that is there
// but cannot be read (not UTF-8, too large, no regular file) was never shown:
// the page offered to create it. It is the user's, so it is left as it is and
// the write refused with why.
Result<void> write_document(const fs::path& workspace, std::string_view filename, std::string_view content) {
  if (Result<std::optional<std::string>> now = read_profile_document(workspace.string(), filename); !now)
    return Err(fmt::format("the existing file cannot be read ({}) and was left unchanged", now.error()));
  return write_file_atomically(workspace / filename, content, FinalLink::follow);
}

// Sets the key lines of a document in place and keeps all else the user or
// the agent wrote there; a document that cannot be read stays as it is.
Result<void> set_document_entries(const fs::path& workspace, std::string_view filename, std::string_view title,
                                  const std::vector<IdentityEntry>& entries) {
  Result<std::optional<std::string>> now = read_profile_document(workspace.string(), filename);
  if (!now)
    return Err(fmt::format("the existing file cannot be read ({}) and was left unchanged", now.error()));
  const std::optional<std::string_view> existing = *now ? std::optional<std::string_view>(**now) : std::nullopt;
  return write_file_atomically(workspace / filename, set_identity_entries(existing, title, entries),
                               FinalLink::follow);
}

CommandResult failed(std::string command, std::string output) {
  return CommandResult{std::move(command), std::move(output), 1};
}

CommandResult save_profile_doc(const std::string& filename, const std::string& content,
                               const std::optional<std::string>& agent_id) {
  const std::string command = fmt::format("write {}", filename);
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap)
    return failed(command, fmt::format("Could not resolve workspace path: {}", snap.error()));
  // The name is checked before any path is built: only the six documents of
  // the workspace itself can be written, never a path elsewhere.
  if (!is_profile_document(filename))
    return failed("save profile doc", fmt::format("Unsupported filename: {}", filename));
  Result<std::string> workspace = resolve_agent_workspace(snap->home, agent_id);
  if (!workspace)
    return failed(command, fmt::format("Could not resolve workspace path: {}", workspace.error()));
  if (Result<void> made = create_workspace(*workspace); !made) return failed(command, made.error());
  const fs::path path = fs::path(*workspace) / filename;
  if (Result<void> written = write_document(*workspace, filename, content); !written)
    return failed(command, fmt::format("Failed to write {}: {}", path.string(), written.error()));
  return CommandResult{command, fmt::format("Saved {}", path.string()), 0};
}

struct Identity {
  const std::string& user_name;
  const std::string& bot_name;
  const std::string& nature;
  const std::string& vibe;
  const std::string& emoji;
};

CommandResult write_identity(const Identity& id) {
  const std::string command = "write IDENTITY.md";
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return failed(command, snap.error());
  Result<std::string> workspace = resolve_default_workspace(snap->home);
  if (!workspace)
    return failed(command, fmt::format("Could not resolve workspace path: {}", workspace.error()));
  if (Result<void> made = create_workspace(*workspace); !made) return failed(command, made.error());
  const fs::path identity_path = fs::path(*workspace) / "IDENTITY.md";
  const std::vector<IdentityEntry> identity = {
      {"Name", id.bot_name}, {"Nature", id.nature}, {"Vibe", id.vibe}, {"Emoji", id.emoji}};
  // An IDENTITY.md that cannot be read is an identity of the user's that the
  // wizard could not see: it stays, and the command stops there with USER.md
  // untouched, as after any failed identity write.
  if (Result<void> written = set_document_entries(*workspace, "IDENTITY.md", "Identity", identity); !written)
    return failed(command,
                  fmt::format("Failed to write {}: {}", identity_path.string(), written.error()));
  if (!id.user_name.empty()) {
    if (Result<void> written = set_document_entries(*workspace, "USER.md", "User", {{"Name", id.user_name}});
        !written)
      return failed(command, fmt::format("IDENTITY.md written but failed to write USER.md: {}",
                                         written.error()));
  }
  return CommandResult{command, fmt::format("Identity written to {}", identity_path.string()), 0};
}

}  // namespace

Result<ordered_json> list_agents(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  Result<std::vector<AgentSummary>> agents = read_agent_list(snap->home);
  if (!agents) return Err(agents.error());
  return agent_list_json(*agents);
}

Result<ordered_json> get_tidewell_profile(CommandContext& ctx) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  Result<AgentProfile> profile = read_agent_profile(snap->home, ctx.optional_text("agentId"));
  if (!profile) return Err(profile.error());
  return agent_profile_page_json(*profile);
}

Result<ordered_json> save_tidewell_profile_doc(CommandContext& ctx) {
  return command_result_json(
      save_profile_doc(ctx.text("filename"), ctx.text("content"), ctx.optional_text("agentId")));
}

Result<ordered_json> write_identity_md(CommandContext& ctx) {
  return command_result_json(
      write_identity({ctx.text("userName"), ctx.text("botName"), ctx.text("nature"),
                      ctx.text("vibe"), ctx.text("emoji")}));
}

}  // namespace mossling::commands
