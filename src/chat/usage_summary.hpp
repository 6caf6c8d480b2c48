#pragma once
// Figures of the user's use of the assistant, counted afresh on every call
// from the transcripts of the main agent: messages, tokens and cost in all
// and today, a streak of active days, tokens per model, one set of figures
// per transcript and one per day of the last 90 days.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "chat/usage_line.hpp"
#include "core/env.hpp"
#include "core/json.hpp"

namespace mossling {

struct SessionUsage {
  std::string session_id;
  std::string model;  // "—" when the transcript named none
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  std::optional<double> cost;
  std::optional<std::string> timestamp;
};

struct DailyUsage {
  std::string date;  // "%Y-%m-%d"
  std::uint64_t messages = 0;
  std::uint64_t tokens = 0;
  std::optional<double> cost;
};

struct UsageSummary {
  std::uint32_t streak_days = 0;
  std::uint64_t messages_today = 0;
  std::uint64_t messages_lifetime = 0;
  std::uint64_t tokens_lifetime = 0;
  std::uint64_t time_saved_secs = 0;
  std::uint64_t tokens_today = 0;
  std::optional<double> cost_lifetime;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  std::map<std::string, std::uint64_t> model_breakdown;
  std::vector<SessionUsage> sessions;
  std::vector<DailyUsage> daily;
};

// The summary's JSON, members in their fixed order (`token_breakdown` holds
// the token totals, the models and an always empty `provider_breakdown`).
ordered_json to_json(const UsageSummary& summary);

// Scans every "*.jsonl" of <state>/agents/main/sessions in listing order;
// "today" is the UTC date of now(). Never fails: what cannot be read is
// passed over. A line too long for any reader counts as far as its head
// shows it (see UsageLineReader).
UsageSummary compute_usage_summary(const EnvSnapshot& snap, UsageParse parse = UsageParse::partial);

// Seconds of typing the output tokens saved: 0.75 words a token at 40 words
// a minute, rounded half away from zero.
std::uint64_t time_saved_secs(std::uint64_t output_tokens);

namespace commands {
Result<ordered_json> get_usage_summary(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
