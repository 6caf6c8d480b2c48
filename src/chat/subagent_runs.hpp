#pragma once
// The sub-agent runs the gateway records in <state>/subagents/runs.json,
// active ones first, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "core/json.hpp"

namespace mossling {

struct SubagentRun {
  std::string child_session_key;
  std::optional<std::string> requester_session_key;
  std::optional<std::string> run_id;
  std::optional<std::string> status;
  std::optional<std::uint64_t> started_at;
  std::optional<std::uint64_t> ended_at;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::string> label;
  std::optional<std::string> task_description;
  std::optional<std::string> outcome;
  std::optional<std::string> ended_reason;
  bool active = false;
};

// camelCase keys in the order of the struct; absent fields left out.
ordered_json to_json(const SubagentRun& run);

// The run one object of the registry describes; nothing when it names no
// child session.
std::optional<SubagentRun> read_subagent_run(const json& object);

// The runs of a parsed registry root (a list of runs, {"runs": {id: run}}
// or {id: run}), sorted: active first, then by updatedAt, else startedAt,
// else 0, greatest first; ties keep their order. Error: "runs.json root is
// not an array or object".
Result<std::vector<SubagentRun>> subagent_runs_of(const json& root);

namespace commands {
// Errors: "HOME not set", "Could not read runs.json: {}", "Invalid runs.json
// format: {}", "runs.json root is not an array or object". No file: [].
Result<ordered_json> get_tidewell_active_subagent_runs(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
