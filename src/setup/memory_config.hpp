#pragma once
// The memory back-ends of the gateway: their settings in tidewell.json, the
// files beside it that the claude and qmd back-ends read, and where the
// memory commands find the gateway's state.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/command_result.hpp"
#include "core/json.hpp"

namespace mossling {

// The settings file handed to the claude command line for memory searches:
// no hooks or plugins of the user's own claude set-up run inside a search.
inline constexpr std::string_view kClaudeSearchSettings =
    R"({"hooks":{},"enabledPlugins":{},"skipDangerousModePermissionPrompt":true})";
inline constexpr const char* kClaudeSearchSettingsFile = "claude-search-settings.json";

// Whether the qmd back-end is fully set up: memory.backend "qmd", and
// memory.qmd with mcporter {enabled: true, startDaemon: true, serverName:
// "qmd"} and limits.timeoutMs exactly the whole number 300000. Other keys are
// not looked at; "true" as a text or 300000.0 does not count.
bool is_qmd_memory_configured(const json& root);

// What of the user's keeps the qmd settings out of `root`, one reason per
// value: a part of another type on the way ("memory is a text, not an
// object") or a setting of another type than the back-end reads
// ("memory.qmd.mcporter.enabled is \"yes\", not a boolean"). A value of the
// right type is the user's choice and no reason (a timeoutMs of 60000,
// mcporter.enabled false), although is_qmd_memory_configured is then false.
std::vector<std::string> qmd_memory_blockers(const json& root);

// Fills in the qmd back-end's settings that are absent or null (a part that
// exists with another type is left alone, and nothing is written beneath it).
void fill_qmd_memory_settings(json& root);

// The gateway's state folder for the memory commands: TIDEWELL_STATE_DIR as
// it stands, else home + "/.tidewell".
std::string memory_state_dir(std::string_view home);

// Writes kClaudeSearchSettings to `path` unless something is there already
// (a failure to look counts as nothing there). A failed write is ignored:
// the search then runs with claude's own settings.
void ensure_claude_search_settings(const std::filesystem::path& path);

// memory.backend "claude" in ~/.tidewell/tidewell.json (always written back)
// and the search settings file beside it. A configuration whose top level or
// memory is no object is refused with the reason (exit 1), and nothing is
// written. `command` "setup Claude memory".
CommandResult setup_claude_memory();

// qmd's server in ~/.mcporter/mcporter.json (added unless mcpServers.qmd
// holds an object) and then the qmd settings in ~/.tidewell/tidewell.json (the
// missing ones filled in unless already complete; the file is rewritten only
// when something was filled in). What the user set stays as it is: a success
// leaves qmd's server and a value for every setting in place, and
// is_qmd_memory_configured true unless one of those values is the user's own
// (a timeoutMs of 60000, mcporter switched off). Answered exit 1 with the
// reason, the settings left unwritten: a value of another type
// (qmd_memory_blockers), and a mcporter.json, .mcporter folder or
// mcpServers.qmd that cannot take the entry (left as they are). A
// memory.backend the user set to another text ("claude") is their choice:
// exit 0, "QMD memory not set up: memory.backend \"claude\" is kept", nothing
// written. `command` "setup QMD memory".
CommandResult setup_qmd_memory();

namespace commands {
Result<ordered_json> setup_claude_memory(CommandContext& ctx);
Result<ordered_json> setup_qmd_memory(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
