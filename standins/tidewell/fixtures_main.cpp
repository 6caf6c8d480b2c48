// tidewell-fixtures: writes a gateway state directory for reader tests and
// benchmarks, then prints what it wrote as one JSON object.
#include <cstdlib>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace {

// Printed to stderr for a bad option or a missing --state-dir; the defaults shown repeat those in
// FixtureOptions, so a change to one needs a change to the other.
constexpr const char* kUsage =
    "Usage: tidewell-fixtures --state-dir <dir> [--agent main] [--sessions 100]\n"
    "         [--messages 6] [--transcript-bytes <n>[K|M|G]] [--legacy 0]\n"
    "         [--subagent-runs 0] [--runs-shape runs|array|keyed] [--plain]\n"
    "         [--seed 1] [--now-ms <ms>] [--long-line-bytes <n>[K|M|G]]\n";

// Reads a decimal number with an optional binary unit: "8K" gives 8 * 1024 = 8192, and "8" gives
// 8. The unit is case-sensitive and has to be the whole rest of the text, so "8k" and "8KB" are
// refused.
bool parse_size(const std::string& text, std::uint64_t& out) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  // With no number at the front, strtoull leaves `end` at the start of the text, which tells "abc"
  // apart from a real 0.
  if (end == text.c_str()) return false;
  std::string unit(end);
  // An unknown unit yields a multiplier of 0, which the return below turns into a failure; `out`
  // has been set to 0 by then, so callers must look at the result first.
  std::uint64_t mult = unit.empty() ? 1 : unit == "K" ? 1ULL << 10 : unit == "M" ? 1ULL << 20 : unit == "G" ? 1ULL << 30 : 0;
  out = n * mult;
  return mult != 0;
}

// Sets the one option that `flag` names and answers false for an unknown flag or a value that does
// not fit. The text-valued flags have to come before the parse_size branch, which would refuse a
// directory or an agent name. The flags after it share the parsed `n`, so each of them takes a K,
// M or G suffix.
bool apply(tidewell_standin::FixtureOptions& o, const std::string& flag, const std::string& v) {
  using tidewell_standin::RunsShape;
  std::uint64_t n = 0;
  if (flag == "--state-dir") o.state_dir = v;
  else if (flag == "--agent") o.agent_id = v;
  else if (flag == "--runs-shape") {
    if (v != "runs" && v != "array" && v != "keyed") return false;
    o.runs_shape = v == "array" ? RunsShape::kArray : v == "keyed" ? RunsShape::kKeyed : RunsShape::kRunsObject;
  } else if (!parse_size(v, n)) return false;
  else if (flag == "--sessions") o.sessions = n;
  else if (flag == "--messages") o.messages_per_session = n;
  else if (flag == "--transcript-bytes") o.transcript_bytes = n;
  else if (flag == "--legacy") o.legacy_transcripts = n;
  else if (flag == "--subagent-runs") o.subagent_runs = n;
  else if (flag == "--seed") o.seed = n;
  else if (flag == "--now-ms") o.now_ms = static_cast<std::int64_t>(n);
  else if (flag == "--long-line-bytes") o.long_line_bytes = n;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tidewell_standin::FixtureOptions opt;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--plain") {
      opt.variants = false;
      continue;
    }
    // Every flag except --plain needs a value, so a flag at the very end of the command line is an
    // error too. The extra ++i below steps over the value just used.
    if (i + 1 >= argc || !apply(opt, flag, argv[i + 1])) {
      std::cerr << fmt::format("tidewell-fixtures: bad option {}\n", flag) << kUsage;
      return 2;
    }
    ++i;
  }
  if (opt.state_dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Exit status 1 means the store could not be written, while 2 is kept for a wrong command line.
  auto sum = tidewell_standin::write_fixture_store(opt);
  if (!sum) {
    std::cerr << "tidewell-fixtures: " << sum.error() << "\n";
    return 1;
  }
  // ordered_json prints the keys in the order given here; the plain json type would sort them.
  nlohmann::ordered_json out = {{"sessions", sum->sessions},
                                {"transcripts", sum->transcripts},
                                {"user_messages", sum->user_messages},
                                {"assistant_messages", sum->assistant_messages},
                                {"other_lines", sum->other_lines},
                                {"input_tokens", sum->input_tokens},
                                {"output_tokens", sum->output_tokens},
                                {"cache_tokens", sum->cache_tokens},
                                {"transcript_bytes", sum->transcript_bytes},
                                {"subagent_runs", sum->subagent_runs}};
  std::cout << out.dump() << "\n";
  return 0;
}
