/*
 * Keeps scheduler fixtures in memory as plain JSON and answers queries about them. The three
 * queries copy what they need out of the job list, the run list and the status fields, then
 * filter, sort and cut that copy, so the stored order stays as posted. The two change calls edit
 * the lists and return a list of events for the caller to send, since nothing is broadcast here.
 * Every public method takes the same mutex before it touches the stored data, and the free helpers
 * take no lock, so they can be called while it is held. Knobs bend some answers to imitate
 * failures or other gateways.
 */
#include "ws_cron.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "knobs.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

// One of these keys in the params is enough to switch list() to the paged answer. The order
// matters too: the legacy-only error names the first key found in this order, not in the order the
// client sent.
constexpr const char* kModernKeys[] = {"limit", "offset", "enabled", "sortBy", "sortDir"};

// A job without a numeric state.nextRunAtMs counts as running at infinity. That lets status() take
// a plain minimum and lets list() recognise such jobs and put them last.
double next_run_of(const json& job) {
  const json& state = job.contains("state") && job["state"].is_object() ? job["state"] : json::object();
  auto it = state.find("nextRunAtMs");
  return it != state.end() && it->is_number() ? it->get<double>() : std::numeric_limits<double>::infinity();
}

// Only a literal false disables a job. A missing key, null or the number 0 all count as enabled.
bool job_enabled(const json& job) { return !job.contains("enabled") || job["enabled"] != false; }

// Fractions are rounded down, so 2.7 gives 2 and -0.5 gives -1; callers clamp the result
// themselves. A number sent as text, such as "10", gives the fallback.
long long number_param(const json& params, const char* key, long long fallback) {
  auto it = params.find(key);
  return it != params.end() && it->is_number() ? static_cast<long long>(std::floor(it->get<double>())) : fallback;
}

std::string job_id(const json& job) { return job.is_object() ? job.value("id", "") : std::string(); }

}  // namespace

MethodResult CronStore::status() const {
  if (auto fail = knob("TIDEWELL_FAKE_WS_CRON_STATUS_FAIL")) return MethodResult::failure(*fail, "UNAVAILABLE");
  std::lock_guard lock(mu_);
  json out = status_;
  // The computed jobs and nextWakeAtMs are written over the copied status fields, so values posted
  // for them through set_status() do not show.
  out["jobs"] = jobs_.size();
  double next = std::numeric_limits<double>::infinity();
  for (const auto& j : jobs_) {
    if (job_enabled(j)) next = std::min(next, next_run_of(j));
  }
  // Infinity here means that no enabled job has a next run. JSON cannot hold infinity, so the
  // answer says null.
  out["nextWakeAtMs"] = std::isinf(next) ? json(nullptr) : json(static_cast<std::int64_t>(next));
  return MethodResult::success(out);
}

MethodResult CronStore::list(const json& params) const {
  bool modern = std::any_of(std::begin(kModernKeys), std::end(kModernKeys), [&](const char* k) { return params.contains(k); });
  if (modern && knob_flag("TIDEWELL_FAKE_WS_CRON_LIST_LEGACY_ONLY")) {
    // With params {"offset": 5, "limit": 10} the error names 'limit', because the table is
    // searched and not the params.
    const char* first = *std::find_if(std::begin(kModernKeys), std::end(kModernKeys), [&](const char* k) { return params.contains(k); });
    return MethodResult::failure(fmt::format("invalid cron.list params: at root: unexpected property '{}'", first),
                                 "INVALID_REQUEST");
  }
  std::lock_guard lock(mu_);
  bool include_disabled = params.value("includeDisabled", false);
  std::string enabled = params.contains("enabled") && params["enabled"].is_string() ? params["enabled"].get<std::string>() : "all";
  json picked = json::array();
  for (const auto& j : jobs_) {
    bool on = job_enabled(j);
    // This gate comes before the "enabled" filter, so asking for "disabled" jobs gives an empty
    // list unless includeDisabled is true as well.
    if (!on && !include_disabled) continue;
    if ((enabled == "enabled" && !on) || (enabled == "disabled" && on)) continue;
    picked.push_back(j);
  }
  // The legacy answer has the jobs in stored order, with no sorting, total or paging fields.
  if (!modern) return MethodResult::success({{"jobs", picked}});

  std::vector<json> sorted(picked.begin(), picked.end());
  bool desc = params.value("sortDir", "asc") == "desc";
  // The sort is stable, so jobs with the same next run keep their stored order and pages do not
  // shuffle between calls.
  std::stable_sort(sorted.begin(), sorted.end(), [desc](const json& a, const json& b) {
    double x = next_run_of(a), y = next_run_of(b);
    // Two jobs without a next run must compare as equal, giving false both ways, or the ordering
    // would be invalid for the sort.
    if (std::isinf(x) || std::isinf(y)) return !std::isinf(x) && std::isinf(y);  // missing last either way
    return desc ? x > y : x < y;
  });
  long long total = static_cast<long long>(sorted.size());
  long long offset = std::max(0LL, number_param(params, "offset", 0));
  long long limit = std::max(1LL, number_param(params, "limit", 50));
  json page = json::array();
  // With 120 jobs, offset 50 and limit 50 the page holds indexes 50 to 99 and nextOffset is 100,
  // as 100 < 120. At offset 100 it holds 100 to 119 and nextOffset is null. An offset past the end
  // gives an empty page.
  for (long long i = offset; i < std::min(total, offset + limit); ++i) page.push_back(sorted[static_cast<std::size_t>(i)]);
  bool more = offset + limit < total;
  json out = {{"jobs", page}, {"total", total}, {"offset", offset}, {"limit", limit},
              {"nextOffset", more ? json(offset + limit) : json(nullptr)}};
  if (!knob_flag("TIDEWELL_FAKE_WS_CRON_OMIT_HAS_MORE")) out["hasMore"] = more;
  // Both knobs act after the page is cut, so they change what the answer says about further pages
  // but not the jobs in it.
  if (knob_flag("TIDEWELL_FAKE_WS_CRON_NEXT_OFFSET_ZERO")) out["nextOffset"] = 0;
  return MethodResult::success(out);
}

MethodResult CronStore::runs(const json& params) const {
  std::lock_guard lock(mu_);
  // The scope is echoed in the answer and selects nothing; a non-empty jobId is what narrows the
  // runs.
  std::string scope = params.contains("scope") && params["scope"].is_string() ? params["scope"].get<std::string>() : "all";
  std::string only = params.contains("jobId") && params["jobId"].is_string() ? params["jobId"].get<std::string>() : "";
  std::vector<json> picked;
  for (const auto& r : runs_) {
    if (!only.empty() && r.value("jobId", "") != only) continue;
    picked.push_back(r);
  }
  bool asc = params.value("sortDir", "desc") == "asc";
  std::stable_sort(picked.begin(), picked.end(), [asc](const json& a, const json& b) {
    // A run without "ts" counts as time 0, so it comes last in the default newest-first order and
    // first in ascending order.
    double x = a.value("ts", 0.0), y = b.value("ts", 0.0);
    return asc ? x < y : x > y;
  });
  // The clamp to at least 1 must come before the cast, because a negative number would turn into a
  // huge unsigned limit.
  std::size_t limit = static_cast<std::size_t>(std::max(1LL, number_param(params, "limit", 200)));
  json entries = json::array();
  for (std::size_t i = 0; i < picked.size() && i < limit; ++i) entries.push_back(picked[i]);
  return MethodResult::success({{"entries", entries}, {"scope", scope}});
}

mossling::Result<json> CronStore::change_jobs(const json& body) {
  if (!body.is_object()) return mossling::Err("body must be an object");
  std::lock_guard lock(mu_);
  json events = json::array();
  // A "jobs" key wins over any action in the same body. The old list is dropped without "removed"
  // events, and each new job is reported as added.
  if (body.contains("jobs")) {
    if (!body["jobs"].is_array()) return mossling::Err("jobs must be a list");
    jobs_ = body["jobs"];
    for (const auto& j : jobs_) events.push_back({{"jobId", job_id(j)}, {"action", "added"}});
    return events;
  }
  std::string action = body.value("action", "add");
  const json job = body.value("job", json::object());
  std::string id = job_id(job);
  // The id may also stand beside the job, so a removal can be just
  // {"action":"remove","jobId":"a"}.
  if (id.empty()) id = body.value("jobId", "");
  if (id.empty()) return mossling::Err("job.id required");
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const json& j) { return job_id(j) == id; });
  if (action == "remove") {
    if (it == jobs_.end()) return mossling::Err(fmt::format("unknown job {}", id));
    jobs_.erase(it);
    events.push_back({{"jobId", id}, {"action", "removed"}});
  } else if (action == "update" && it != jobs_.end()) {
    // The merge is shallow: top-level keys missing from the update stay, but a posted "state"
    // replaces the whole old state object.
    it->update(job);
    events.push_back({{"jobId", id}, {"action", "updated"}});
  } else if (action == "add" || action == "update") {
    // An update for an unknown id also lands here and is reported as added. A plain add does not
    // look for an existing job with the same id.
    jobs_.push_back(job);
    events.push_back({{"jobId", id}, {"action", "added"}});
  } else {
    return mossling::Err(fmt::format("unknown action {}", action));
  }
  return events;
}

mossling::Result<json> CronStore::add_runs(const json& body) {
  if (!body.is_object()) return mossling::Err("body must be an object");
  json entries = body.contains("entries") ? body["entries"] : json::array({body});
  if (!entries.is_array()) return mossling::Err("entries must be a list");
  std::lock_guard lock(mu_);
  json events = json::array();
  for (const auto& e : entries) {
    if (!e.is_object()) return mossling::Err("every entry must be an object");
    runs_.push_back(e);
    // The defaults fill in the event; the stored run stays exactly as posted.
    events.push_back({{"jobId", e.value("jobId", "")}, {"status", e.value("status", "ok")}});
  }
  return events;
}

void CronStore::set_status(const json& fields) {
  if (!fields.is_object()) return;
  std::lock_guard lock(mu_);
  status_.update(fields);
}

}  // namespace tidewell_standin
