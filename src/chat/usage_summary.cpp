/*
 * Builds the usage summary and its JSON. compute_usage_summary runs each transcript it can open
 * through one shared UsageLineReader into a TranscriptTally, which yields that session's figures
 * and is then added to a Tally over all of them. From that sum, finish derives the totals, today's
 * figures, the streak and the daily list. Token counts saturate instead of wrapping, and costs of
 * zero or less are reported as absent.
 */
#include "chat/usage_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "chat/session_paths.hpp"
#include "chat/transcript.hpp"
#include "core/clock.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;

constexpr std::string_view kNoModel = "\u2014";
constexpr auto kDailyDays = std::chrono::days(90);

// Messages count user lines only, while tokens and cost come from lines of any role, so a day can
// have tokens and no messages.
struct DayFigures {
  std::uint64_t messages = 0;
  std::uint64_t tokens = 0;
  double cost = 0;
};

// Sums of one transcript, or of all of them.
struct Tally {
  std::uint64_t user_messages = 0;
  std::uint64_t tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  double cost = 0;
  bool cost_seen = false;
  // The order by day matters: streak walks back from the newest entry and finish starts the daily
  // list with lower_bound.
  std::map<sys_days, DayFigures> days;
  std::map<std::string, std::uint64_t, std::less<>> models;

  void add(const Tally& other) {
    user_messages = saturating_add(user_messages, other.user_messages);
    tokens = saturating_add(tokens, other.tokens);
    input_tokens = saturating_add(input_tokens, other.input_tokens);
    output_tokens = saturating_add(output_tokens, other.output_tokens);
    cache_tokens = saturating_add(cache_tokens, other.cache_tokens);
    cost += other.cost;
    cost_seen = cost_seen || other.cost_seen;
    for (const auto& [day, figures] : other.days) {
      // operator[] starts a day not seen before at zero, so new and known days merge the same way.
      DayFigures& mine = days[day];
      mine.messages = saturating_add(mine.messages, figures.messages);
      mine.tokens = saturating_add(mine.tokens, figures.tokens);
      mine.cost += figures.cost;
    }
    for (const auto& [model, count] : other.models) {
      std::uint64_t& mine = models[model];
      mine = saturating_add(mine, count);
    }
  }
};

// One transcript being read.
class TranscriptTally {
 public:
  // Adds one line to the transcript's sums. The line's texts are views that die with the next
  // read, so whatever is kept from them is copied into strings.
  void count(const UsageLine& line) {
    const std::uint64_t tokens = line.tokens();
    if (line.user) ++tally_.user_messages;
    tally_.input_tokens = saturating_add(tally_.input_tokens, line.input_tokens);
    tally_.output_tokens = saturating_add(tally_.output_tokens, line.output_tokens);
    tally_.cache_tokens = saturating_add(tally_.cache_tokens, line.cache_tokens);
    tally_.tokens = saturating_add(tally_.tokens, tokens);
    if (line.cost) {
      tally_.cost += *line.cost;
      tally_.cost_seen = true;
    }
    // A line without a day still counts in the totals, but in no day, and so neither in today's
    // figures nor in the streak.
    if (line.day) {
      DayFigures& day = tally_.days[*line.day];
      if (line.user) ++day.messages;
      day.tokens = saturating_add(day.tokens, tokens);
      if (line.cost) day.cost += *line.cost;
    }
    // The first line with a time text sets the session's timestamp; later ones leave it alone.
    if (!time_text_ && line.time_text) time_text_ = std::string(*line.time_text);
    // A model stays current until another is named, so lines without a model add their tokens to
    // the last one. If A is named, then a line of 10 tokens names none, the 10 go to A.
    if (line.model && *line.model != model_) {
      model_ = *line.model;
      model_entry_ = nullptr;
    }
    // The lookup happens only after a model change or on the first line. Tokens before any model
    // is named are counted under the empty name.
    if (model_entry_ == nullptr) model_entry_ = &tally_.models.try_emplace(model_).first->second;
    *model_entry_ = saturating_add(*model_entry_, tokens);
  }

  SessionUsage session(std::string session_id) const {
    SessionUsage s;
    s.session_id = std::move(session_id);
    s.model = model_.empty() ? std::string(kNoModel) : model_;
    s.input_tokens = tally_.input_tokens;
    s.output_tokens = tally_.output_tokens;
    s.cache_tokens = tally_.cache_tokens;
    // A cost that was seen but sums to zero is left out too, just like one never seen.
    if (tally_.cost_seen && tally_.cost > 0) s.cost = tally_.cost;
    s.timestamp = time_text_;
    return s;
  }

  const Tally& tally() const { return tally_; }

 private:
  Tally tally_;
  std::string model_;  // the current model; "" before the first one
  // Points at a value inside tally_.models. Map nodes stay put when others are inserted, so it
  // holds until count resets it for a new model.
  std::uint64_t* model_entry_ = nullptr;
  std::optional<std::string> time_text_;
};

// The file name without its last extension; "unknown" when that is not text.
std::string session_id_of(const fs::path& path) {
  // Only the last extension goes: "a.b.jsonl" gives "a.b".
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return "unknown";
  return stem;
}

// A transcript opened for one read from start to end.
UniqueFd open_transcript(const fs::path& path) {
  UniqueFd fd = open_transcript_file(path.string());
  // Only a read-ahead hint to the kernel; its result is ignored because reading works without it.
  if (fd) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

// Reads one transcript to its end (or to a read error, keeping what came
// before it). The reader serves every transcript in turn.
TranscriptTally scan_transcript(int fd, UsageLineReader& reader) {
  TranscriptTally tally;
  reader.read(fd, [&](const UsageLine& line) { tally.count(line); });
  return tally;
}

// A directory that cannot be opened gives an empty list, and an error midway keeps the paths found
// so far. increment(ec) is used because the plain ++ would throw. The order is whatever the file
// system lists, and the sessions keep it.
std::vector<fs::path> transcripts_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() == ".jsonl") found.push_back(path);
  }
  return found;
}

std::string format_day(sys_days day) {
  const std::chrono::year_month_day ymd(day);
  // The padding gives "2024-03-05" for March 5.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::optional<double> positive(double value) {
  // A NaN also fails this comparison and becomes empty.
  if (value > 0) return value;
  return std::nullopt;
}

// Consecutive active days ending today; 0 when the last active day is not
// today (also when it lies after today).
std::uint32_t streak(const std::map<sys_days, DayFigures>& days, sys_days today) {
  // Days without user messages are skipped, since an entry may exist only for the assistant's
  // tokens.
  auto latest = days.rbegin();
  while (latest != days.rend() && latest->second.messages == 0) ++latest;
  if (latest == days.rend() || latest->first != today) return 0;
  std::uint32_t count = 0;
  // With messages on the 8th, 9th and 10th, none on the 7th and today the 10th, the count reaches
  // 3 and stops at the 7th. The map is finite, so a missing day always ends the loop.
  for (sys_days day = today;; day -= std::chrono::days(1)) {
    auto it = days.find(day);
    if (it == days.end() || it->second.messages == 0) return count;
    ++count;
  }
}

void finish(UsageSummary& out, const Tally& all, sys_days today) {
  out.messages_lifetime = all.user_messages;
  out.tokens_lifetime = all.tokens;
  out.input_tokens = all.input_tokens;
  out.output_tokens = all.output_tokens;
  out.cache_tokens = all.cache_tokens;
  out.cost_lifetime = positive(all.cost);
  out.time_saved_secs = time_saved_secs(all.output_tokens);
  out.model_breakdown.insert(all.models.begin(), all.models.end());
  // Today's figures are the day table's: every line counted today is there.
  if (auto it = all.days.find(today); it != all.days.end()) {
    out.messages_today = it->second.messages;
    out.tokens_today = it->second.tokens;
  }
  out.streak_days = streak(all.days, today);
  // The day exactly 90 days back is included: with today 2024-04-30 the list starts at 2024-01-31.
  // It runs oldest first to the end of the map, so days dated after today are listed too, and days
  // without any line are not filled in.
  for (auto it = all.days.lower_bound(today - kDailyDays); it != all.days.end(); ++it) {
    out.daily.push_back({format_day(it->first), it->second.messages, it->second.tokens, positive(it->second.cost)});
  }
}

ordered_json optional_number(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

std::uint64_t time_saved_secs(std::uint64_t output_tokens) {
  constexpr double kWordsPerToken = 0.75;
  constexpr double kWordsPerSecond = 0.6666666666666666;
  // This comes to 1.125 seconds a token, so 1000 tokens give 1125.
  const double secs = std::round(static_cast<double>(output_tokens) * kWordsPerToken / kWordsPerSecond);
  // The bound is 2^64, the first double too large for the result type; converting it or anything
  // above would be undefined. A saturated token count gets here, as 1.125 times the maximum
  // exceeds it.
  if (secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

UsageSummary compute_usage_summary(const EnvSnapshot& snap, UsageParse parse) {
  UsageSummary out;
  // Taken once before the scan, so a run that crosses midnight still uses one date throughout.
  const sys_days today = std::chrono::floor<std::chrono::days>(now());
  Result<fs::path> dir = agent_sessions_dir(snap, "main");
  Tally all;
  UsageLineReader reader(parse);
  // When the sessions folder cannot be determined the loop has nothing to do, and the summary
  // keeps its zeros.
  for (const fs::path& path : dir ? transcripts_in(*dir) : std::vector<fs::path>()) {
    UniqueFd fd = open_transcript(path);
    if (!fd) continue;
    TranscriptTally scan = scan_transcript(fd.get(), reader);
    // A transcript that opens but holds no message line still gets a session entry, with zero
    // counts and the dash as its model.
    out.sessions.push_back(scan.session(session_id_of(path)));
    all.add(scan.tally());
  }
  finish(out, all, today);
  return out;
}

ordered_json to_json(const UsageSummary& s) {
  // Starting from an explicit object makes an empty breakdown come out as {} and not null; the
  // arrays below are started explicitly for the same reason.
  ordered_json models = ordered_json::object();
  for (const auto& [name, tokens] : s.model_breakdown) models[name] = tokens;
  ordered_json sessions = ordered_json::array();
  for (const SessionUsage& u : s.sessions) {
    // `duration_secs` and `tools_used` are constants: nothing in the tally feeds them.
    sessions.push_back(ordered_json{{"session_id", u.session_id},
                                    {"model", u.model},
                                    {"input_tokens", u.input_tokens},
                                    {"output_tokens", u.output_tokens},
                                    {"cache_tokens", u.cache_tokens},
                                    {"duration_secs", nullptr},
                                    {"cost", optional_number(u.cost)},
                                    {"tools_used", ordered_json::array()},
                                    {"timestamp", u.timestamp ? ordered_json(*u.timestamp) : ordered_json(nullptr)}});
  }
  ordered_json daily = ordered_json::array();
  for (const DailyUsage& d : s.daily) {
    daily.push_back(ordered_json{
        {"date", d.date}, {"messages", d.messages}, {"tokens", d.tokens}, {"cost", optional_number(d.cost)}});
  }
  return ordered_json{{"streak_days", s.streak_days},
                      {"messages_today", s.messages_today},
                      {"messages_lifetime", s.messages_lifetime},
                      {"tokens_lifetime", s.tokens_lifetime},
                      {"time_saved_secs", s.time_saved_secs},
                      {"tokens_today", s.tokens_today},
                      {"cost_lifetime", optional_number(s.cost_lifetime)},
                      {"token_breakdown",
                       {{"input_tokens", s.input_tokens},
                        {"output_tokens", s.output_tokens},
                        {"cache_tokens", s.cache_tokens},
                        {"model_breakdown", std::move(models)},
                        {"provider_breakdown", ordered_json::object()}}},
                      {"sessions", std::move(sessions)},
                      {"daily", std::move(daily)}};
}

namespace commands {

Result<ordered_json> get_usage_summary(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  // Only a failed environment snapshot makes the command fail; unreadable transcripts merely add
  // nothing.
  if (!snap) return Err(snap.error());
  return to_json(compute_usage_summary(*snap));
}

}  // namespace commands

}  // namespace mossling
