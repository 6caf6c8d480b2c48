#pragma once
// The memory settings' "try a search": one search through the back-end that
// memory.backend of <state>/tidewell.json names, answered raw. The gateway's
// own search for "builtin" (and anything unknown), the qmd command line for
// "qmd", and for "claude" a read-only claude run over the main agent's
// transcripts and the workspace, its streamed answer turned into a result
// list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

// What the claude search takes from claude's stream-json output.
struct ClaudeSearchStream {
  // The first "system" object's session_id, when it is a text.
  std::optional<std::string> session_id;
  // The assistant text parts joined, or the first non-empty "result" text
  // while there is none.
  std::string answer;
};

// Reads one JSON object per line; other lines are passed over.
ClaudeSearchStream read_claude_search_stream(std::string_view output);

// {"results":[...]} with one {endLine 0, path "", score 1, snippet, startLine
// 0} per match (the answer split at "\n---", trimmed, empty pieces dropped);
// {"results":[]} for a blank answer or one that says NO_RESULTS.
std::string claude_search_results(std::string_view answer);

// Whether a session id may name a file: letters, digits and "-" only.
bool is_plain_session_id(std::string_view id);

CommandResult test_memory_search(const std::string& query, std::uint32_t max_results,
                                 const std::optional<std::string>& model);

namespace commands {
// query (text), maxResults (u32, default 10), model (text, optional).
Result<ordered_json> test_memory_search(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
