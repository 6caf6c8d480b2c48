/*
 * Answers a usage query by adding up messages, tokens and cost from transcript files and a posted
 * fixture. A call walks the session indexes of the agents under the state directory, reads their
 * transcripts line by line, and adds the lines inside the date range to one Counts. The fixture is
 * merged into the same Counts before the sums are shaped into the reply. Counts are not kept
 * between calls, so a new call reads the files again; the fixture is the one thing that stays,
 * behind a mutex.
 */
#include "ws_usage.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

// The first key that holds a number wins, so the order of spellings matters: {"input_tokens":
// "12", "input": 7} gives 7. Without a match the result is 0.
double num(const json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return 0;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_number()) return it->get<double>();
  }
  return 0;
}

// Milliseconds of a number (ms, or seconds when small) or an ISO 8601 UTC text; 0 when neither.
std::int64_t millis_of(const json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    // Below 1e11 a number is taken as seconds: 1764000000 becomes 1764000000000, while
    // 1764000000000 stays. Read as milliseconds, 1e11 would lie in 1973.
    return static_cast<std::int64_t>(d < 1e11 ? d * 1000 : d);
  }
  if (!v.is_string()) return 0;
  std::tm tm{};
  int ms = 0;
  std::string s = v.get<std::string>();
  // Six fields are enough, so "2025-01-02T03:04:05Z" passes with ms left at 0; a bare date fills
  // three and gives 0.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) < 6) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
}

// Uses the process's time zone: 1764000000000 is 2025-11-24 in UTC but 2025-11-25 at UTC+9. Zero
// padding lets dates be compared as strings.
std::string local_date(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

struct Counts {
  std::map<std::string, json> daily;  // by date
  json totals = {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}, {"totalTokens", 0}, {"totalCost", 0}};
  json messages = {{"user", 0}, {"assistant", 0}, {"total", 0}};
  std::map<std::pair<std::string, std::string>, double> by_model;
  std::map<std::string, double> by_provider;
  json sessions = json::array();
};

// A missing key starts from 0, but obj must be an object: value() throws on null, which is why new
// day rows are filled in first.
void add(json& obj, const char* key, double v) { obj[key] = obj.value(key, 0.0) + v; }

void count_line(const json& line, const std::string& from, const std::string& to, Counts& c, json& session_usage) {
  if (!line.is_object()) return;
  const json msg = line.contains("message") && line["message"].is_object() ? line["message"] : line;
  std::string role = msg.value("role", "");
  if (role != "user" && role != "assistant" && role != "agent") return;
  std::int64_t ms = millis_of(msg.value("timestamp", json()));
  for (const char* k : {"timestamp", "ts", "created_at"}) {
    if (ms == 0 && line.contains(k)) ms = millis_of(line[k]);
  }
  std::string date = ms ? local_date(ms) : std::string();
  // Both ends of the range are included. A line without a usable timestamp has an empty date and
  // is not counted.
  if (date.empty() || date < from || date > to) return;
  bool user = role == "user";
  add(c.messages, user ? "user" : "assistant", 1);
  add(c.messages, "total", 1);
  json& day = c.daily[date];
  if (day.is_null()) day = {{"date", date}, {"messages", 0}, {"tokens", 0}, {"cost", 0}};
  add(day, "messages", 1);
  if (user) return;
  const json u = msg.contains("usage") ? msg["usage"] : line.value("usage", json::object());
  double in = num(u, {"input_tokens", "inputTokens", "input"});
  double out = num(u, {"output_tokens", "outputTokens", "output"});
  double cache = num(u, {"cache_tokens", "cacheTokens", "cacheRead", "cache_read", "context_tokens"});
  // Cost comes either as an object with a "total" or as a plain number.
  double cost = u.is_object() && u.contains("cost") && u["cost"].is_object() ? num(u["cost"], {"total"})
                                                                              : num(u, {"cost", "totalCost"});
  add(c.totals, "input", in);
  add(c.totals, "output", out);
  add(c.totals, "cacheRead", cache);
  add(c.totals, "totalTokens", in + out + cache);
  add(c.totals, "totalCost", cost);
  add(day, "tokens", in + out + cache);
  add(day, "cost", cost);
  std::string model = msg.value("model", "");
  c.by_model[{"standin", model}] += in + out + cache;
  c.by_provider["standin"] += in + out + cache;
  add(session_usage, "input", in);
  add(session_usage, "output", out);
  add(session_usage, "totalCost", cost);
}

void count_transcripts(const fs::path& state, const std::string& from, const std::string& to, Counts& c) {
  std::error_code ec;
  // With the error code passed, a missing agents directory gives an empty loop instead of an
  // exception.
  for (const auto& agent : fs::directory_iterator(state / "agents", ec)) {
    fs::path dir = agent.path() / "sessions";
    auto index = read_json5_file(dir / "sessions.json");
    if (!index || !index->is_object()) continue;
    for (const auto& [key, entry] : index->items()) {
      if (!entry.is_object() || !entry.contains("sessionId") || !entry["sessionId"].is_string()) continue;
      std::string file = trim(entry.value("sessionFile", ""));
      // An empty sessionFile falls back to the session id plus ".jsonl"; a relative one is taken
      // from the sessions directory.
      fs::path path = file.empty() ? dir / (entry["sessionId"].get<std::string>() + ".jsonl")
                                   : (file[0] == '/' ? fs::path(file) : dir / file);
      json usage = {{"input", 0}, {"output", 0}, {"totalCost", 0}};
      std::ifstream in(path, std::ios::binary);
      // A malformed line parses to a discarded value, which count_line() skips. A file that cannot
      // be opened yields no lines, and its session is still listed with zero usage.
      for (std::string line; std::getline(in, line);) count_line(json::parse(line, nullptr, false), from, to, c, usage);
      c.sessions.push_back({{"sessionId", entry["sessionId"]}, {"key", key},
                            {"updatedAt", entry.value("updatedAt", json(0))}, {"usage", usage}});
    }
  }
}

// The fixture's totals, messages and model sums are added whole, whatever the requested dates; its
// daily rows are filtered later, in sessions_usage(). Its sessions are appended without matching
// ids against those already counted.
void merge_fixture(const json& f, Counts& c) {
  if (!f.is_object()) return;
  // Kept in a named variable because items() refers to it; on a temporary the loop would read a
  // destroyed object.
  const json totals = f.value("totals", json::object());
  for (const auto& [k, v] : totals.items()) {
    if (v.is_number()) add(c.totals, k.c_str(), v.get<double>());
  }
  const json agg = f.value("aggregates", json::object());
  for (const auto& row : agg.value("daily", json::array())) {
    if (!row.is_object() || !row.contains("date") || !row["date"].is_string()) continue;
    json& day = c.daily[row["date"].get<std::string>()];
    if (day.is_null()) day = {{"date", row["date"]}, {"messages", 0}, {"tokens", 0}, {"cost", 0}};
    for (const char* k : {"messages", "tokens", "cost"}) add(day, k, num(row, {k}));
  }
  const json messages = agg.value("messages", json::object());
  for (const auto& [k, v] : messages.items()) {
    if (v.is_number()) add(c.messages, k.c_str(), v.get<double>());
  }
  for (const auto& m : agg.value("byModel", json::array())) {
    c.by_model[{m.value("provider", ""), m.value("model", "")}] += num(m.value("totals", json::object()), {"totalTokens"});
  }
  for (const auto& p : agg.value("byProvider", json::array())) {
    c.by_provider[p.value("provider", "")] += num(p.value("totals", json::object()), {"totalTokens"});
  }
  for (const auto& s : f.value("sessions", json::array())) c.sessions.push_back(s);
}

}  // namespace

void UsageFixtures::set(json fixture) {
  std::lock_guard lock(mu_);
  fixture_ = std::move(fixture);
}

json UsageFixtures::get() const {
  std::lock_guard lock(mu_);
  return fixture_;
}

MethodResult sessions_usage(const fs::path& state, const UsageFixtures& fixtures, const json& params) {
  // The defaults leave the range open, as they sort before and after ordinary four-digit-year
  // dates.
  std::string from = params.value("startDate", "0000-00-00");
  std::string to = params.value("endDate", "9999-99-99");
  long long limit = params.contains("limit") && params["limit"].is_number() ? params["limit"].get<long long>() : 50;
  Counts c;
  count_transcripts(state, from, to, c);
  merge_fixture(fixtures.get(), c);

  json daily = json::array();  // ascending: std::map keeps dates in order
  for (auto& [date, row] : c.daily) {
    if (date >= from && date <= to) daily.push_back(row);
  }
  json by_model = json::array(), by_provider = json::array();
  for (const auto& [k, tokens] : c.by_model) {
    by_model.push_back({{"provider", k.first}, {"model", k.second}, {"totals", {{"totalTokens", tokens}}}});
  }
  for (const auto& [p, tokens] : c.by_provider) by_provider.push_back({{"provider", p}, {"totals", {{"totalTokens", tokens}}}});
  std::vector<json> sessions(c.sessions.begin(), c.sessions.end());
  // Newest first. Ties keep their order, counted sessions before the fixture's, and a missing
  // updatedAt counts as 0.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const json& a, const json& b) { return num(a, {"updatedAt"}) > num(b, {"updatedAt"}); });
  // Cut after sorting, so the newest remain; the totals still cover the dropped sessions. A
  // negative limit cuts nothing.
  if (limit >= 0 && sessions.size() > static_cast<std::size_t>(limit)) sessions.resize(static_cast<std::size_t>(limit));
  return MethodResult::success({{"startDate", from}, {"endDate", to}, {"totals", c.totals},
                                {"aggregates", {{"daily", daily}, {"messages", c.messages}, {"byModel", by_model},
                                                {"byProvider", by_provider}}},
                                {"sessions", sessions}});
}

}  // namespace tidewell_standin
