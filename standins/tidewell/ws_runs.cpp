/*
 * Accepts, tracks and aborts chat runs, keeping the transcript in step with the events that
 * clients see. A send records the user's message, registers the run by id and by idempotency key,
 * and leaves the launch to the result's after hook; the script then plays on a detached thread.
 * The engine's mu_ guards the maps and counters, and each run's own mu guards its aborted, done
 * and streamed fields. Where both are held, mu_ is taken first, so code holding a run's lock must
 * not ask for mu_. Finished runs stay in the maps, so late repeats and aborts still find them.
 */
#include "ws_runs.hpp"

#include <thread>

#include <fmt/format.h>

#include "gateway_log.hpp"
#include "knobs.hpp"
#include "reply_engine.hpp"
#include "session_store.hpp"
#include "ws_hub.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

// A name must be listed here to be selectable: an unlisted one after "/scenario" falls back to the
// knob, and an unlisted knob value to "default".
constexpr const char* kScenarios[] = {"default", "tool",   "error",  "silent",   "silent-late", "never", "slow",
                                      "gap",     "image",  "mirror", "doubled",  "external",    "bare",  "drop"};

std::string text_param(const json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "/scenario <name>" at the start of a message picks the script; else the knob.
std::string scenario_for(const std::string& message) {
  // For "/scenario tool read it", rest is "tool read it" and name is "tool". The message itself is
  // not changed, so the directive is also recorded in the transcript.
  constexpr std::string_view kDirective = "/scenario ";
  std::string t = trim(message);
  if (t.rfind(kDirective, 0) == 0) {
    std::string rest = trim(std::string_view(t).substr(kDirective.size()));
    std::string name = rest.substr(0, rest.find_first_of(" \t\r\n"));
    if (is_known_scenario(name)) return name;
  }
  std::string knobbed = knob("TIDEWELL_FAKE_WS_SCENARIO").value_or("default");
  return is_known_scenario(knobbed) ? knobbed : "default";
}

std::string event_key_for(const std::string& given, const std::string& canonical) {
  if (canonical == kMainSessionKey && knob_flag("TIDEWELL_FAKE_WS_SHORT_MAIN_KEY")) return "main";
  return trim(given);
}

}  // namespace

bool is_known_scenario(const std::string& name) {
  for (const char* s : kScenarios) {
    if (name == s) return true;
  }
  return false;
}

json text_content(const std::string& text) { return json::array({{{"type", "text"}, {"text", text}}}); }

// Reads only the run's id, event key and scenario, which do not change once the run is launched,
// so it takes no lock itself.
WsEvent chat_event(const Run& run, const std::string& state, const json& content) {
  json message = {{"role", "assistant"}, {"content", content}, {"model", kStandinModel}, {"timestamp", now_ms()}};
  if (run.scenario == "bare") {
    std::string text;
    for (const auto& part : content) {
      if (part.is_object() && part.value("type", "") == "text") text += part.value("text", "");
    }
    // The message turns from an object into a plain string here, so a caller may set fields such
    // as "model" on it only when the scenario is not "bare".
    message = text;
  }
  return {"chat", {{"runId", run.id}, {"sessionKey", run.event_key}, {"state", state}, {"message", message}}};
}

RunEngine::RunEngine(WsHub& hub) : hub_(hub) {}

RunEngine::~RunEngine() {
  std::unique_lock lock(mu_);
  // Set before waiting, because the wait releases mu_ and a run registered meanwhile must be
  // turned away by launch.
  stopping_ = true;
  for (auto& [id, run] : runs_) {
    std::lock_guard run_lock(run->mu);
    run->aborted = true;
    // Wakes scripts sleeping in a pause, so shutdown need not sit out their delays. No "aborted"
    // event or partial entry is written on this path.
    run->cv.notify_all();
  }
  // The detached threads use this engine, so it must outlive them; the wait gives up mu_ so that
  // each can count itself out.
  idle_cv_.wait(lock, [this] { return active_ == 0; });
}

void RunEngine::launch(const std::shared_ptr<Run>& run) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Counted before the thread exists; counting inside it would let the destructor see zero and
    // finish while a thread was still starting.
    ++active_;
  }
  std::thread([this, run] {
    play_run(*this, run);
    std::lock_guard lock(mu_);
    --active_;
    // Notified with mu_ still held, so the destructor cannot get past its wait and destroy
    // idle_cv_ during this call.
    idle_cv_.notify_all();
  }).detach();
}

MethodResult RunEngine::chat_send(const json& params) {
  std::string given = text_param(params, "sessionKey");
  std::string message = text_param(params, "message");
  if (trim(given).empty()) return MethodResult::failure("invalid chat.send params: sessionKey required", "INVALID_REQUEST");
  if (trim(message).empty()) return MethodResult::failure("invalid chat.send params: message required", "INVALID_REQUEST");
  if (auto fail = knob("TIDEWELL_FAKE_WS_FAIL_CHAT_SEND")) return MethodResult::failure(*fail, "UNAVAILABLE");
  std::string idempotency = trim(text_param(params, "idempotencyKey"));
  // Without a key from the client each send gets a fresh one, so repeats of it are treated as new
  // messages.
  if (idempotency.empty()) idempotency = random_uuid();

  std::string key = canonical_session_key(given);
  // Held from the lookup through the transcript write to the registration, so two sends with the
  // same key cannot both start a run.
  std::lock_guard lock(mu_);
  if (auto seen = by_idempotency_.find(key + "\n" + idempotency); seen != by_idempotency_.end()) {
    auto run = runs_.at(seen->second);
    std::lock_guard run_lock(run->mu);
    // A repeat gets the first run's id and no after hook, so nothing is recorded or launched
    // twice.
    return MethodResult::success({{"runId", run->id}, {"status", run->done || run->aborted ? "done" : "in_flight"}});
  }
  auto run = std::make_shared<Run>();
  bool server_ids = knob("TIDEWELL_FAKE_WS_RUN_ID_MODE").value_or("idempotency") == "server";
  run->id = server_ids ? fmt::format("run-{}", ++next_run_) : idempotency;
  run->key = key;
  run->event_key = event_key_for(given, key);
  run->message = message;
  run->scenario = scenario_for(message);
  std::int64_t ms = now_ms();
  auto appended = append_transcript_messages(hub_.state_dir(), key, "webchat", {{user_message(message, ms), ms}});
  // Nothing is registered yet, so a retry with the same idempotency key is tried afresh rather
  // than answered as a repeat.
  if (!appended) return MethodResult::failure(fmt::format("failed to record message: {}", appended.error()), "UNAVAILABLE");
  run->user_line_id = appended->last_id;
  run->transcript = appended->transcript;
  runs_[run->id] = run;
  by_idempotency_[key + "\n" + idempotency] = run->id;
  hub_.log().line("agent", fmt::format("run start run={} session={} scenario={}", run->id, key, run->scenario));

  MethodResult result = MethodResult::success({{"runId", run->id}, {"status", "started"}});
  // Launching here directly could let the first event overtake the answer that tells the client
  // its runId.
  result.after = [this, run] { launch(run); };
  return result;
}

MethodResult RunEngine::chat_abort(const json& params) {
  std::string run_id = trim(text_param(params, "runId"));
  std::shared_ptr<Run> run;
  {
    // Only the lookup needs mu_. The shared pointer keeps the run alive after the lock is
    // released.
    std::lock_guard lock(mu_);
    if (auto it = runs_.find(run_id); it != runs_.end()) run = it->second;
  }
  json not_aborted = {{"ok", true}, {"aborted", false}};
  if (!run) return MethodResult::success(not_aborted);
  std::lock_guard run_lock(run->mu);
  // An unknown, finished or already aborted run is a successful answer with aborted false, not an
  // error.
  if (run->done || run->aborted) return MethodResult::success(not_aborted);
  std::string asked = canonical_session_key(text_param(params, "sessionKey"));
  if (asked != run->key) {
    // Clients may name the active chat instead of the run's own: the run id decides.
    hub_.log().line("agent", fmt::format("chat.abort session mismatch run={} run_session={} given={}", run->id,
                                         run->key, asked));
    hub_.frames().add({{"kind", "abort-session-mismatch"}, {"runId", run->id}, {"runSession", run->key},
                       {"given", asked}});
  }
  // The script checks this flag under the same run lock before sending, so no delta or final can
  // follow the "aborted" event below.
  run->aborted = true;
  std::int64_t ms = now_ms();
  nlohmann::ordered_json partial = assistant_message(run->streamed, {0, estimate_tokens(run->streamed)}, ms);
  // With nothing streamed yet the entry holds an empty content list instead of one empty text
  // part, matching the event sent below.
  if (run->streamed.empty()) partial["content"] = nlohmann::ordered_json::array();
  partial["stopReason"] = "aborted";
  auto r = append_transcript_messages(hub_.state_dir(), run->key, "webchat", {{partial, ms}}, run->user_line_id);
  // A failed write is only logged; the run is still aborted and clients are still told.
  if (!r) hub_.log().line("sessions", fmt::format("failed to record aborted reply: {}", r.error()));
  hub_.broadcast(chat_event(*run, "aborted", run->streamed.empty() ? json::array() : text_content(run->streamed)));
  run->cv.notify_all();
  hub_.log().line("agent", fmt::format("run aborted run={}", run->id));
  return MethodResult::success({{"ok", true}, {"aborted", true}});
}

MethodResult RunEngine::chat_inject(const json& params) {
  std::string given = text_param(params, "sessionKey");
  std::string message = text_param(params, "message");
  if (trim(given).empty()) return MethodResult::failure("invalid chat.inject params: sessionKey required", "INVALID_REQUEST");
  // Tested untrimmed, unlike in chat_send, so a message of spaces alone is accepted.
  if (message.empty()) return MethodResult::failure("invalid chat.inject params: message required", "INVALID_REQUEST");
  std::string key = canonical_session_key(given);
  std::int64_t ms = now_ms();
  nlohmann::ordered_json entry = assistant_message(message, {}, ms);
  entry.erase("usage");
  entry["label"] = text_param(params, "label");
  entry["model"] = "gateway-injected";
  auto r = append_transcript_messages(hub_.state_dir(), key, "webchat", {{entry, ms}});
  if (!r) return MethodResult::failure(fmt::format("failed to record message: {}", r.error()), "UNAVAILABLE");
  if (knob_flag("TIDEWELL_FAKE_WS_INJECT_EMITS_FINAL")) {
    // A throwaway run that never enters runs_, there only to shape the event. Its empty scenario
    // keeps the message an object, which setting "model" below relies on.
    Run shape;
    shape.id = "inject-" + r->last_id;
    shape.event_key = event_key_for(given, key);
    WsEvent event = chat_event(shape, "final", text_content(message));
    event.payload["message"]["model"] = "gateway-injected";
    hub_.broadcast(event);
  }
  return MethodResult::success({{"ok", true}, {"messageId", r->last_id}});
}

mossling::Result<std::string> RunEngine::start_external(const std::string& session_key, const std::string& text) {
  std::string key = canonical_session_key(session_key);
  auto run = std::make_shared<Run>();
  run->key = key;
  run->event_key = event_key_for(session_key, key);
  run->message = text;
  // Neither the text nor the knob is consulted. With the knob at "external", a follow-up run would
  // otherwise start another one when it ended, without end.
  run->scenario = "default";
  std::int64_t ms = now_ms();
  auto appended = append_transcript_messages(hub_.state_dir(), key, "telegram", {{user_message(text, ms), ms}});
  if (!appended) return mossling::Err(appended.error());
  run->user_line_id = appended->last_id;
  run->transcript = appended->transcript;
  {
    std::lock_guard lock(mu_);
    // The counter is shared with the server-made ids: after "run-1" the next external run is
    // "external-2".
    run->id = fmt::format("external-{}", ++next_run_);
    runs_[run->id] = run;
  }
  hub_.log().line("agent", fmt::format("run start run={} session={} scenario=external", run->id, key));
  // No client request is waiting for an answer here, so the run is launched at once, after mu_ is
  // released because launch takes it again.
  launch(run);
  return run->id;
}

}  // namespace tidewell_standin
