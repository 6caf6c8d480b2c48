#pragma once
// What the memory settings screen shows about the gateway's memory: the
// daily and other notes in the workspace's memory folder, MEMORY.md, the
// agents' transcripts and the search index.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

struct MemoryStats {
  std::uint64_t daily_files = 0;  // memory/YYYY-MM-DD*.md
  std::uint64_t other_files = 0;  // the other memory/*.md
  std::uint64_t total_bytes = 0;  // of all memory/*.md
  std::uint64_t total_lines = 0;
  std::string oldest_date;  // of the daily files; "" without any
  std::string newest_date;
  bool memory_md_exists = false;
  std::uint64_t memory_md_bytes = 0;
  std::uint64_t memory_md_lines = 0;
  std::uint64_t session_count = 0;  // <state>/agents/*/sessions/*.jsonl
  std::uint64_t session_bytes = 0;
  std::uint64_t sqlite_bytes = 0;  // <state>/memory/*.sqlite
  std::string workspace_path;
};

// The workspace the statistics look at: agents.defaults.workspace of
// <state>/tidewell.json (agent.workspace when the former is not there), "~"
// and "~/" meaning the home folder, when it is an existing folder; else
// <state>/workspace. One with a NUL character is refused.
Result<std::string> memory_workspace(std::string_view home, std::string_view state_dir);

Result<MemoryStats> collect_memory_stats(std::string_view home, std::string_view state_dir);

// The MemoryStats object as the page reads it: camelCase keys in byte order.
json memory_stats_json(const MemoryStats& stats);

// For HOME and TIDEWELL_STATE_DIR of the process; "HOME not set" with exit
// code 1 without HOME. `command` "get_memory_stats".
CommandResult get_memory_stats();

namespace commands {
Result<ordered_json> get_memory_stats(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
