/*
 * Turns the registry of sub-agent runs into a sorted JSON list for a command. The command finds
 * the state folder from an environment snapshot, reads and parses the file, and hands the root to
 * subagent_runs_of. There each value the root selects goes through read_subagent_run, which
 * accepts several spellings of a key and drops entries it cannot use without an error. The sorted
 * runs are written out by to_json under a single spelling. Nothing is kept between calls, so each
 * call reads the file anew.
 */
#include "chat/subagent_runs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "chat/session_paths.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// The value of `key` when it is a string that is not blank: trimmed.
std::optional<std::string> text_of(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_ws(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first of `keys` that gives a text.
std::optional<std::string> first_text(const json& object, std::initializer_list<std::string_view> keys) {
  // A blank or non-string value is passed over, not final: {"runId": " ", "id": "r7"} gives "r7".
  // text_or_fallback is stricter.
  for (std::string_view key : keys) {
    if (auto text = text_of(object, key)) return text;
  }
  return std::nullopt;
}

// `key`'s value; `fallback`'s only when `key` is absent (a present but
// unusable value leaves the field empty).
const json* key_or_fallback(const json& object, std::string_view key, std::string_view fallback) {
  auto it = object.find(key);
  if (it == object.end()) it = object.find(fallback);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_or_fallback(const json& object, std::string_view key,
                                            std::string_view fallback) {
  // Presence alone picks the key: {"endedReason": 5, "ended_reason": "done"} gives nothing,
  // because the first key exists.
  const bool has_key = object.contains(key);
  return text_of(object, has_key ? key : fallback);
}

// Whole non-negative numbers as written; fractions truncated, saturating.
std::optional<std::uint64_t> timestamp(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Unsigned values have returned above, so this sees signed storage only; -5 gives nothing.
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
  }
  if (!value->is_number_float()) return std::nullopt;
  const double v = value->get<double>();
  // Converting NaN, an infinity or a number out of range to an integer is undefined, so these
  // checks must stay ahead of the cast. With them 1700.9 becomes 1700, and -0.5 gives nothing
  // rather than 0.
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  // 2^64 as a double; anything from there on saturates.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The outcome is either a string or an object whose `status` is one. Unlike text_of this keeps a
// blank string: "  " gives a present but empty outcome, which to_json still writes.
std::optional<std::string> outcome_of(const json& object) {
  auto it = object.find("outcome");
  if (it == object.end()) return std::nullopt;
  const json* text = &*it;
  if (text->is_object()) {
    auto status = text->find("status");
    text = status != text->end() ? &*status : nullptr;
  }
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return std::string(trim_unicode_ws(text->get_ref<const std::string&>()));
}

// Takes its word by value because it lowers the copy in place, ASCII letters only. A word not
// listed, the empty one included, counts as unfinished.
bool is_finished_word(std::string word) {
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view done :
       {"completed", "failed", "error", "cancelled", "canceled", "aborted", "skipped"})
    if (word == done) return true;
  return false;
}

// The status word decides, even when blank: a blank `status` hides `state`.
bool is_active(const json& object, const SubagentRun& run) {
  // An end time outweighs the word: {"status": "running", "endedAt": 0} is inactive, since the
  // test is whether the time is present, not whether it is above 0.
  if (run.ended_at) return false;
  std::string_view word;
  // Reads the object rather than run.status, which skips blank words and may have been filled from
  // the outcome. The first key holding a string ends the search; a non-string `status` lets
  // `state` decide.
  for (std::string_view key : {"status", "state"}) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
      word = it->get_ref<const std::string&>();
      break;
    }
  }
  return !is_finished_word(std::string(trim_unicode_ws(word)));
}

std::uint64_t sort_time(const SubagentRun& run) {
  return run.updated_at.value_or(run.started_at.value_or(0));
}

// The run objects a root selects, in order.
Result<std::vector<const json*>> run_objects(const json& root) {
  // The pointers refer into `root`, which must outlive them and stay unmodified while they are
  // used.
  std::vector<const json*> objects;
  const json* source = &root;
  if (root.is_object()) {
    // Only an object under `runs` moves the source; otherwise the root's own values are the
    // candidates. They may be of any type, and read_subagent_run refuses those that are not
    // objects.
    auto runs = root.find("runs");
    if (runs != root.end() && runs->is_object()) source = &*runs;
  } else if (!root.is_array()) {
    return Err("runs.json root is not an array or object");
  }
  // A json object iterates its values in byte order of the keys.
  for (const json& value : *source) objects.push_back(&value);
  return objects;
}

}  // namespace

ordered_json to_json(const SubagentRun& run) {
  ordered_json out = ordered_json::object();
  out["childSessionKey"] = run.child_session_key;
  // Works for both the text and the number fields, as it only tests the optional and dereferences
  // it. ordered_json keeps insertion order, so the order of these calls is the order of the
  // output.
  auto put = [&out](const char* key, const auto& value) {
    if (value) out[key] = *value;
  };
  put("requesterSessionKey", run.requester_session_key);
  put("runId", run.run_id);
  put("status", run.status);
  put("startedAt", run.started_at);
  put("endedAt", run.ended_at);
  put("updatedAt", run.updated_at);
  put("label", run.label);
  put("taskDescription", run.task_description);
  put("outcome", run.outcome);
  put("endedReason", run.ended_reason);
  out["active"] = run.active;
  return out;
}

std::optional<SubagentRun> read_subagent_run(const json& object) {
  if (!object.is_object()) return std::nullopt;
  std::optional<std::string> child =
      first_text(object, {"childSessionKey", "sessionKey", "session_key", "child_session_key"});
  if (!child) return std::nullopt;
  SubagentRun run;
  run.child_session_key = std::move(*child);
  run.requester_session_key =
      text_or_fallback(object, "requesterSessionKey", "requester_session_key");
  run.run_id = first_text(object, {"runId", "id", "run_id"});
  run.outcome = outcome_of(object);
  run.status = first_text(object, {"status", "state"});
  // Needs run.outcome, so the outcome has to be read first.
  if (!run.status) run.status = run.outcome;
  run.started_at = timestamp(key_or_fallback(object, "startedAt", "started_at"));
  run.ended_at = timestamp(key_or_fallback(object, "endedAt", "ended_at"));
  run.updated_at = timestamp(key_or_fallback(object, "updatedAt", "updated_at"));
  run.label = first_text(object, {"label", "name"});
  run.task_description = first_text(object, {"task", "description"});
  run.ended_reason = text_or_fallback(object, "endedReason", "ended_reason");
  // Must follow the reading of ended_at, which is_active takes from the run.
  run.active = is_active(object, run);
  return run;
}

Result<std::vector<SubagentRun>> subagent_runs_of(const json& root) {
  Result<std::vector<const json*>> objects = run_objects(root);
  if (!objects) return Err(objects.error());
  std::vector<SubagentRun> runs;
  for (const json* object : *objects) {
    if (std::optional<SubagentRun> run = read_subagent_run(*object)) runs.push_back(std::move(*run));
  }
  // An active run with time 100 comes before a finished one with time 900; times are compared only
  // within the same group. Stability keeps runs with equal times in registry order.
  std::stable_sort(runs.begin(), runs.end(), [](const SubagentRun& a, const SubagentRun& b) {
    if (a.active != b.active) return a.active;
    return sort_time(a) > sort_time(b);
  });
  return runs;
}

namespace commands {

Result<ordered_json> get_tidewell_active_subagent_runs(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  const fs::path path = resolve_state_dir(*snap) / "subagents" / "runs.json";
  struct stat st {};
  // Tested before reading so that a registry not there yet gives an empty list instead of a read
  // error.
  if (::stat(path.c_str(), &st) != 0) return ordered_json::array();
  Result<std::string> text = read_text_file(path);
  if (!text) return Err(fmt::format("Could not read runs.json: {}", text.error()));
  Result<json> root = parse_json(*text);
  if (!root) {
    // Strict JSON is tried first and JSON5 only when it fails. The second result replaces the
    // first, so the message reported is the JSON5 parser's.
    root = parse_json5(*text);
    if (!root) return Err(fmt::format("Invalid runs.json format: {}", root.error()));
  }
  Result<std::vector<SubagentRun>> runs = subagent_runs_of(*root);
  if (!runs) return Err(runs.error());
  ordered_json out = ordered_json::array();
  for (const SubagentRun& run : *runs) out.push_back(to_json(run));
  return out;
}

}  // namespace commands
}  // namespace mossling
