/*
 * Finds the workspace folder an agent works in from tidewell.json and turns the documents in it
 * into agent summaries, profiles and their JSON. A request first loads and parses the
 * configuration, then picks and expands a workspace path, and only then reads documents below it.
 * Nothing is cached between calls, so an edit on disk shows on the next one. Trouble with the
 * configuration or the workspace choice mostly fails the whole request, while trouble with a
 * single document costs only that document.
 */
#include "setup/agents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/json5.hpp"
#include "core/outside_file.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultWorkspace = "~/.tidewell/workspace";
constexpr std::string_view kMainAgent = "main";
constexpr std::string_view kDefaultWorkspaceWithNul =
    "The default workspace has a NUL character in agents.defaults.workspace";
constexpr std::string_view kDefaultWorkspaceEmpty = "The default workspace in agents.defaults.workspace is empty";

// A text made up of nothing but `c` comes back empty: find_first_not_of then gives npos, which
// substr would throw on.
std::string_view drop_leading(std::string_view text, char c) {
  std::size_t kept = text.find_first_not_of(c);
  return kept == std::string_view::npos ? std::string_view() : text.substr(kept);
}

// Writes null for a missing value rather than leaving its key out, so the objects built below have
// the same keys for every agent.
ordered_json optional_text_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// A document of the workspace, absent when it cannot be read as UTF-8 text (also a
// named pipe, a device or a folder of that name, or one past the size bound).
std::optional<std::string> read_document(std::string_view workspace, std::string_view name) {
  // The reason for a failure is dropped here: in the agent list an unreadable IDENTITY.md just
  // leaves the agent without name and emoji. read_agent_profile needs the reason and so calls
  // read_profile_document itself.
  Result<std::optional<std::string>> text = read_profile_document(workspace, name);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// The profile documents, each with its field in the profile and its answer.
struct DocumentField {
  std::string_view file;
  std::string_view field;
  // A pointer to member, so one loop can fill the profile and another can print it without naming
  // the documents.
  std::optional<std::string> AgentProfile::*text;
};

// This table is also the list of names that may be saved, through is_profile_document: a row added
// here makes that file readable in the profile and writable by the save command. Its order is the
// order of the keys in the profile's JSON.
constexpr DocumentField kDocumentFields[] = {
    {"IDENTITY.md", "identity_md", &AgentProfile::identity_md},
    {"SOUL.md", "soul_md", &AgentProfile::soul_md},
    {"USER.md", "user_md", &AgentProfile::user_md},
    {"AGENTS.md", "agents_md", &AgentProfile::agents_md},
    {"TOOLS.md", "tools_md", &AgentProfile::tools_md},
    {"HEARTBEAT.md", "heartbeat_md", &AgentProfile::heartbeat_md},
};

// A folder named in the configuration, when it is a text without a NUL: the
// system would take such a name only up to the NUL, another folder than the
// one written.
const std::string* folder_text(const json& root, std::initializer_list<std::string_view> path) {
  // Null stands for both "no text there" and "text with a NUL". A caller that must tell them apart
  // asks find_json_text first, as default_workspace_text does.
  const std::string* text = find_json_text(root, path);
  return text != nullptr && text->find('\0') == std::string::npos ? text : nullptr;
}

// agents.defaults.workspace as written, or the built-in default when it is
// absent or no text. One with a NUL, or an empty one, is refused, as an
// agents.list entry's is: falling back would put the main agent's files in
// another folder than the one the user named, and an empty one would be the
// program's current folder.
Result<std::string> default_workspace_text(const json& root) {
  const std::string* configured = find_json_text(root, {"agents", "defaults", "workspace"});
  if (configured == nullptr) return std::string(kDefaultWorkspace);
  if (folder_text(root, {"agents", "defaults", "workspace"}) == nullptr)
    return Err(std::string(kDefaultWorkspaceWithNul));
  if (configured->empty()) return Err(std::string(kDefaultWorkspaceEmpty));
  return *configured;
}

// The id of an agents.list entry; the empty text when it has no text id.
std::string_view entry_id(const json& entry) {
  const std::string* id = find_json_text(entry, {"id"});
  return id ? std::string_view(*id) : std::string_view();
}

AgentSummary summary_of(std::string id, std::string workspace_path) {
  // The path is moved into the summary first and read back from there below, since the parameter
  // is moved-from after this line.
  AgentSummary agent{std::move(id), std::nullopt, std::nullopt, std::move(workspace_path)};
  if (std::optional<std::string> identity = read_document(agent.workspace_path, "IDENTITY.md")) {
    IdentityFields fields = parse_identity_fields(*identity);
    agent.name = std::move(fields.name);
    agent.emoji = std::move(fields.emoji);
  }
  return agent;
}

// The summaries of the usable entries of a non-empty agents.list.
std::vector<AgentSummary> listed_agents(std::string_view home, const json& root, const json& list) {
  // Kept as a Result and not returned on failure: a refused default matters only to a main entry
  // without a workspace of its own, and the other entries can still be listed.
  const Result<std::string> default_workspace = default_workspace_text(root);
  std::vector<AgentSummary> agents;
  for (const json& entry : list) {
    const std::string* id = find_json_text(entry, {"id"});
    if (id == nullptr) continue;
    const std::string* own = find_json_text(entry, {"workspace"});
    if (own != nullptr && folder_text(entry, {"workspace"}) == nullptr) continue;  // refused
    // Only the main agent inherits the default workspace. With no default configured, {"id":
    // "main"} is listed under ~/.tidewell/workspace, while {"id": "work"} without a workspace is
    // skipped. This check also guards the dereference of `default_workspace` on the next line.
    if (own == nullptr && (*id != kMainAgent || !default_workspace)) continue;  // none, or refused
    const std::string& workspace = own ? *own : *default_workspace;
    if (workspace.empty()) continue;
    agents.push_back(summary_of(*id, expand_home_path(home, workspace)));
  }
  return agents;
}

// The model is an extra in the profile, so a configuration that is missing or does not parse gives
// no model instead of an error.
std::optional<std::string> primary_model_of(std::string_view home) {
  Result<std::optional<json>> config = load_tidewell_config(home);
  if (!config || !config->has_value()) return std::nullopt;
  const std::string* primary = configured_primary_model(**config);
  // Copied because `primary` points into `config`, which ends with this function.
  return primary ? std::optional<std::string>(*primary) : std::nullopt;
}

}  // namespace

// Accepts both "model": "x" and "model": {"primary": "x"}, the short form first. The result points
// into `root` and is valid only as long as that is alive and unchanged.
const std::string* configured_primary_model(const json& root) {
  if (const std::string* short_form = find_json_text(root, {"agents", "defaults", "model"})) return short_form;
  return find_json_text(root, {"agents", "defaults", "model", "primary"});
}

// The whole name must match, case included: "identity.md" and "../USER.md" are both refused, which
// is what keeps a saved document inside the workspace.
bool is_profile_document(std::string_view filename) {
  return std::any_of(std::begin(kDocumentFields), std::end(kDocumentFields),
                     [&](const DocumentField& document) { return document.file == filename; });
}

Result<std::optional<std::string>> read_profile_document(std::string_view workspace,
                                                         std::string_view filename) {
  // The name is not checked here, and an absolute one would replace the workspace in this join.
  // Callers pass a name from the table, a fixed one, or one that is_profile_document has accepted.
  return read_outside_text_if_present(fs::path(workspace) / filename, kMaxProfileDocumentBytes);
}

ordered_json agent_summary_json(const AgentSummary& agent) {
  ordered_json out = ordered_json::object();
  out["id"] = agent.id;
  out["name"] = optional_text_json(agent.name);
  out["emoji"] = optional_text_json(agent.emoji);
  // Spelled in camel case here but as workspace_path in the profile; whoever reads the JSON
  // depends on each spelling.
  out["workspacePath"] = agent.workspace_path;
  return out;
}

ordered_json agent_list_json(const std::vector<AgentSummary>& agents) {
  ordered_json out = ordered_json::array();
  for (const AgentSummary& agent : agents) out.push_back(agent_summary_json(agent));
  return out;
}

ordered_json agent_profile_json(const AgentProfile& profile) {
  ordered_json out = ordered_json::object();
  out["workspace_path"] = profile.workspace_path;
  out["primary_model"] = optional_text_json(profile.primary_model);
  for (const DocumentField& document : kDocumentFields)
    out[std::string(document.field)] = optional_text_json(profile.*document.text);
  return out;
}

ordered_json agent_profile_page_json(const AgentProfile& profile) {
  ordered_json out = agent_profile_json(profile);
  // The key appears only when some document failed to read. Such a document is null in its own
  // field, just like an absent one, and its entry here is what tells the two apart.
  if (profile.unreadable.empty()) return out;
  ordered_json& unreadable = out["unreadable"] = ordered_json::object();
  for (const UnreadableDocument& document : profile.unreadable) unreadable[document.field] = document.reason;
  return out;
}

Result<std::optional<json>> load_tidewell_config(std::string_view home) {
  Result<std::string> text = read_text_file(tidewell_config_path(home));
  // No readable text counts as no configuration, and callers go on with built-in defaults. Text
  // that does not parse is an error instead, so a typo cannot silently switch to another
  // workspace.
  if (!text) return std::optional<json>();
  Result<json> root = parse_json5(*text);
  if (!root) return Err(fmt::format("Invalid tidewell.json: {}", root.error()));
  return std::optional<json>(std::move(root).value());
}

std::string expand_home_path(std::string_view home, std::string_view path) {
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) return fmt::format("{}/{}", home, path.substr(2));
  if (path.starts_with("~")) {
    // Further tildes and then slashes are dropped, and the rest is taken below `home`: "~~//a"
    // gives home/a, and "~bob/x" gives home/bob/x, not another user's home folder.
    std::string_view rest = drop_leading(drop_leading(path, '~'), '/');
    return fmt::format("{}/{}", home, rest);
  }
  return std::string(path);
}

Result<std::string> resolve_default_workspace(std::string_view home) {
  Result<std::optional<json>> config = load_tidewell_config(home);
  if (!config) return Err(config.error());
  if (!config->has_value()) return expand_home_path(home, kDefaultWorkspace);
  Result<std::string> workspace = default_workspace_text(**config);
  if (!workspace) return Err(workspace.error());
  return expand_home_path(home, *workspace);
}

Result<std::string> resolve_workspace_path_for_agent(std::string_view home,
                                                     std::string_view agent_id) {
  // The main agent has a workspace even without a tidewell.json, so it is split off before the
  // checks that refuse a missing file or list.
  if (agent_id == kMainAgent) return resolve_default_workspace(home);
  Result<std::optional<json>> config = load_tidewell_config(home);
  if (!config) return Err(config.error());
  if (!config->has_value())
    return Err(fmt::format("Agent '{}' not found: no tidewell.json config", agent_id));
  const json* list = find_json_path(**config, {"agents", "list"});
  if (list == nullptr || !list->is_array())
    return Err(fmt::format("Agent '{}' not found: agents.list is missing or empty", agent_id));
  for (const json& entry : *list) {
    // The first entry with this id decides: if its workspace is refused below, a later duplicate
    // is not tried.
    if (entry_id(entry) != agent_id) continue;
    const std::string* workspace = find_json_text(entry, {"workspace"});
    // Absence is tested before the NUL check, because folder_text returns null for both and the
    // message would name the wrong cause.
    if (workspace == nullptr)
      return Err(fmt::format("Agent '{}' has no workspace field in agents.list", agent_id));
    if (folder_text(entry, {"workspace"}) == nullptr)
      return Err(fmt::format("Agent '{}' has a workspace with a NUL character in agents.list", agent_id));
    if (workspace->empty()) return Err(fmt::format("Agent '{}' has an empty workspace in agents.list", agent_id));
    return expand_home_path(home, *workspace);
  }
  return Err(fmt::format("Agent '{}' not found in agents.list", agent_id));
}

Result<std::string> resolve_agent_workspace(std::string_view home,
                                            const std::optional<std::string>& agent_id) {
  return agent_id ? resolve_workspace_path_for_agent(home, *agent_id)
                  : resolve_default_workspace(home);
}

Result<std::vector<AgentSummary>> read_agent_list(std::string_view home) {
  Result<std::optional<json>> config = load_tidewell_config(home);
  if (!config) return Err(config.error());
  if (config->has_value()) {
    const json* list = find_json_path(**config, {"agents", "list"});
    if (list != nullptr && list->is_array() && !list->empty()) {
      std::vector<AgentSummary> agents = listed_agents(home, **config, *list);
      // A list whose entries were all skipped is treated like no list, so the answer falls through
      // to the main agent alone. A success therefore holds at least one agent.
      if (!agents.empty()) return agents;
    }
  }
  Result<std::string> workspace = resolve_default_workspace(home);
  if (!workspace) return Err(workspace.error());
  return std::vector<AgentSummary>{summary_of(std::string(kMainAgent), std::move(*workspace))};
}

Result<AgentProfile> read_agent_profile(std::string_view home,
                                        const std::optional<std::string>& agent_id) {
  Result<std::string> workspace = resolve_agent_workspace(home, agent_id);
  if (!workspace) return Err(workspace.error());
  AgentProfile profile;
  profile.workspace_path = std::move(*workspace);
  // From here on nothing fails the call: once the workspace is resolved, a missing model or
  // document only leaves its field empty.
  profile.primary_model = primary_model_of(home);
  for (const DocumentField& document : kDocumentFields) {
    Result<std::optional<std::string>> text = read_profile_document(profile.workspace_path, document.file);
    // Success includes an absent file, which leaves the field empty with no entry in `unreadable`;
    // only a failed read adds one.
    if (text)
      profile.*document.text = std::move(text).value();
    else
      profile.unreadable.push_back({std::string(document.field), text.error()});
  }
  return profile;
}

}  // namespace mossling
