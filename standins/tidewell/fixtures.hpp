#pragma once
// Writes a gateway state directory of chosen size, the way the gateway lays it
// out: agents/<agent>/sessions/sessions.json, one JSON Lines transcript per
// session, legacy transcripts under sessions/, and subagents/runs.json.
// Deterministic for a given seed and `now_ms`. Used by reader tests and
// benchmarks (for example 10,000 sessions or 1 GB of transcripts).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tidewell_standin {

enum class RunsShape {
  kArray,       // [run, ...]
  kRunsObject,  // {"runs": {"<runId>": run}}
  kKeyed,       // {"<runId>": run}
};

struct FixtureOptions {
  std::filesystem::path state_dir;
  std::string agent_id = "main";
  std::size_t sessions = 100;
  std::size_t messages_per_session = 6;  // user + assistant lines per transcript
  std::uint64_t transcript_bytes = 0;    // total size to reach instead (0: use the count)
  std::size_t legacy_transcripts = 0;    // sessions whose transcript is only under <state>/sessions/
  std::size_t subagent_runs = 0;
  RunsShape runs_shape = RunsShape::kRunsObject;
  bool variants = true;                  // rotate through every line shape the app accepts
  std::size_t long_line_bytes = 0;       // tool results and images of about this size (0: short ones)
  std::uint64_t seed = 1;
  std::int64_t now_ms = 0;               // 0: the current time
};

struct FixtureSummary {
  std::size_t sessions = 0;
  std::size_t transcripts = 0;           // files written, legacy ones included
  std::size_t user_messages = 0;
  std::size_t assistant_messages = 0;
  std::size_t other_lines = 0;           // headers, tool results, system lines
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  std::uint64_t transcript_bytes = 0;
  std::size_t subagent_runs = 0;
};

mossling::Result<FixtureSummary> write_fixture_store(const FixtureOptions& options);

}  // namespace tidewell_standin
