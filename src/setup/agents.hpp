#pragma once
// The gateway's agents as tidewell.json and their workspaces describe them:
// the agent list, one agent's workspace folder and its profile documents.
// Everything reads ~/.tidewell/tidewell.json afresh (TIDEWELL_STATE_DIR plays
// no part) and writes nothing; callers pass the home folder of their
// environment snapshot.
//
// The agent `main` is special: its workspace is always the default one,
// agents.defaults.workspace (default "~/.tidewell/workspace"), whatever an
// entry of agents.list says, and the list falls back to it alone when
// agents.list names no usable agent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "setup/identity_document.hpp"

namespace mossling {

// One agent as agent lists show it; name and emoji come from IDENTITY.md.
struct AgentSummary {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> emoji;
  std::string workspace_path;  // "~" expanded

  bool operator==(const AgentSummary&) const = default;
};

// A profile document that is there but cannot be read: its field
// ("user_md") and why ("stream did not contain valid UTF-8").
struct UnreadableDocument {
  std::string field;
  std::string reason;

  bool operator==(const UnreadableDocument&) const = default;
};

// An agent's default model and its profile documents (absent: no such file,
// or not UTF-8; an empty file is an empty text). The documents that are there
// but cannot be read are absent too, and also listed in `unreadable`.
struct AgentProfile {
  std::string workspace_path;
  std::optional<std::string> primary_model;
  std::optional<std::string> identity_md;
  std::optional<std::string> soul_md;
  std::optional<std::string> user_md;
  std::optional<std::string> agents_md;
  std::optional<std::string> tools_md;
  std::optional<std::string> heartbeat_md;
  std::vector<UnreadableDocument> unreadable;  // in document order
};

// Whether `filename` is one of the profile documents of a workspace
// (IDENTITY.md, SOUL.md, USER.md, AGENTS.md, TOOLS.md, HEARTBEAT.md). No other
// name may be read or written through the profile commands.
bool is_profile_document(std::string_view filename);

// The largest profile document read or saved: far above a real one, and small
// enough for the window's thread, which reads all six of an agent at once.
inline constexpr std::size_t kMaxProfileDocumentBytes = 10 * 1024 * 1024;

// One profile document of `workspace`: nothing when no file of that name is
// there, else its text. A file that is there but cannot be read as UTF-8 text
// within kMaxProfileDocumentBytes is an error with why ("stream did not
// contain valid UTF-8", "file is larger than 10485760 bytes", the system's
// text): the writers leave such a file alone.
Result<std::optional<std::string>> read_profile_document(std::string_view workspace,
                                                         std::string_view filename);

// {"id","name","emoji","workspacePath"}; absent name or emoji as null.
ordered_json agent_summary_json(const AgentSummary& agent);
ordered_json agent_list_json(const std::vector<AgentSummary>& agents);
// {"workspace_path","primary_model","identity_md",...,"heartbeat_md"}.
ordered_json agent_profile_json(const AgentProfile& profile);
// The same, and for the profile page, when a document is there but cannot be
// read, "unreadable": {"user_md": why, ...} after them, so that it shows why
// instead of offering to create the document.
ordered_json agent_profile_page_json(const AgentProfile& profile);

// The agents' default model as the configuration names it: the text of
// agents.defaults.model.primary, or agents.defaults.model itself when the user
// wrote the model as a text ("anthropic/claude-opus-4"), which the gateway
// reads the same way. Nothing when neither is a text.
const std::string* configured_primary_model(const json& root);

// The parsed tidewell.json; nothing when it cannot be read (missing,
// unreadable, not UTF-8); "Invalid tidewell.json: {}" when not JSON5.
Result<std::optional<json>> load_tidewell_config(std::string_view home);

// A leading "~" expanded: "~" → home; "~/x" → home + "/x" as is; "~x" and
// "~~/x" → home + "/x" (all leading "~" then all leading "/" dropped).
// Everything else, the empty text included, unchanged.
std::string expand_home_path(std::string_view home, std::string_view path);

// agents.defaults.workspace expanded, "~/.tidewell/workspace" when the file
// cannot be read or the key is not a text. Fails on invalid JSON5 and on a
// workspace with a NUL character.
Result<std::string> resolve_default_workspace(std::string_view home);

// The workspace of agent `agent_id`: the default one for "main", else the
// `workspace` of its first entry in agents.list. Errors (with the id):
// "Agent '{}' not found: no tidewell.json config", "Agent '{}' not found:
// agents.list is missing or empty", "Agent '{}' has no workspace field in
// agents.list", "Agent '{}' not found in agents.list", and the invalid-JSON5
// text of load_tidewell_config.
Result<std::string> resolve_workspace_path_for_agent(std::string_view home,
                                                     std::string_view agent_id);

// The workspace of `agent_id` when one is named, else the default workspace.
Result<std::string> resolve_agent_workspace(std::string_view home,
                                            const std::optional<std::string>& agent_id);

// The usable entries of agents.list in order (an id text and a workspace;
// "main" may take the default one), or the default agent "main" alone.
Result<std::vector<AgentSummary>> read_agent_list(std::string_view home);

// The profile of `agent_id`, the default agent when absent.
Result<AgentProfile> read_agent_profile(std::string_view home,
                                        const std::optional<std::string>& agent_id);

}  // namespace mossling
