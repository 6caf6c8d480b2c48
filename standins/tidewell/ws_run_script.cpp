// The scripts a WebSocket chat run plays. Every event goes out under the run's
// lock after checking that the run was not aborted, so an abort never races a
// late delta or final.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "flood.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"
#include "reply_engine.hpp"
#include "session_store.hpp"
#include "ws_hub.hpp"
#include "ws_runs.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr long long kThinkingDelayMs = 100;
constexpr long long kDefaultMaxDeltaEvents = 8;
// Stands in a delta's payload for its text, which is spliced in already escaped.
constexpr const char* kTextMark = "\x01text\x01";
// A 1x1 transparent PNG.
constexpr const char* kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// How many of the engine's pieces each cumulative delta holds: at its own
// cut points, at most 8 (or the knob's count) however long the reply is; the
// last one holds them all. The texts are made as they go out: a long reply
// in many deltas would otherwise hold every one of them at once.
std::vector<std::size_t> cumulative_steps(const ReplyPlan& plan) {
  std::vector<std::size_t> steps;
  std::size_t n = plan.deltas.size();
  auto most = knob_int("TIDEWELL_FAKE_WS_MAX_DELTAS", kDefaultMaxDeltaEvents);
  std::size_t events = std::min(n, static_cast<std::size_t>(most > 0 ? most : kDefaultMaxDeltaEvents));
  for (std::size_t e = 1; e <= events; ++e) steps.push_back((e * n + events - 1) / events);
  return steps;
}

json image_part() { return {{"type", "image"}, {"data", kTinyPng}, {"mimeType", "image/png"}}; }

class RunScript {
 public:
  RunScript(RunEngine& engine, std::shared_ptr<Run> run) : engine_(engine), hub_(engine.hub()), run_(std::move(run)) {
    if (run_->scenario == "gap" || knob_int("TIDEWELL_FAKE_WS_SKIP_SEQ", 0) > 0) {
      fault_ = SeqFault::kSkip;
      skip_ = static_cast<int>(knob_int("TIDEWELL_FAKE_WS_SKIP_SEQ", 2));
    } else if (knob_flag("TIDEWELL_FAKE_WS_REPEAT_SEQ")) {
      fault_ = SeqFault::kRepeat;
    } else if (knob_flag("TIDEWELL_FAKE_WS_LOWER_SEQ")) {
      fault_ = SeqFault::kLower;
    }
  }

  void play() {
    lifecycle("start");
    const std::string& s = run_->scenario;
    if (s == "silent" || s == "silent-late") {
      silent(s == "silent" ? knob_int("TIDEWELL_FAKE_WS_SILENT_MS", 2000) : knob_int("TIDEWELL_FAKE_WS_SILENT_LATE_MS", 6000));
    } else if (s == "never") {
      // No events and no reply; the transcript stays "active" for a while.
      pause(knob_int("TIDEWELL_FAKE_WS_NEVER_ACTIVE_MS", 360'000));
    } else {
      stream();
    }
    {
      std::lock_guard lock(run_->mu);
      run_->done = true;
    }
    lifecycle("end");
    hub_.log().line("agent", fmt::format("run end run={} aborted={}", run_->id, run_->aborted));
    if (s == "external" && !run_->aborted) {
      if (auto r = engine_.start_external(run_->key, "Message from a channel"); !r) {
        hub_.log().line("agent", fmt::format("external run failed: {}", r.error()));
      }
    }
  }

 private:
  // Waits, touching the transcript now and then so it reads as active; false when aborted.
  bool pause(long long ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0LL, ms));
    auto every = std::chrono::milliseconds(std::max(100LL, knob_int("TIDEWELL_FAKE_WS_TOUCH_INTERVAL_MS", 10'000)));
    std::unique_lock lock(run_->mu);
    for (;;) {
      auto wake = std::min(deadline, Clock::now() + every);
      if (run_->cv.wait_until(lock, wake, [this] { return run_->aborted; })) return false;
      if (Clock::now() >= deadline) return true;
      std::error_code ec;
      std::filesystem::last_write_time(run_->transcript, std::filesystem::file_time_type::clock::now(), ec);
    }
  }

  // Sends one chat event unless the run was aborted; the caller holds the lock.
  void send_locked(const std::string& state, const json& content, const json& extra = json::object(),
                   std::optional<std::string_view> marked_text = std::nullopt) {
    WsEvent event = chat_event(*run_, state, content);
    event.payload.update(extra);
    if (marked_text) {
      std::string text = frame_text(event.payload);
      const std::string mark = json(kTextMark).dump();
      const std::size_t at = text.find(mark);
      text.replace(at + 1, mark.size() - 2, *marked_text);
      event.payload_text = std::make_shared<const std::string>(std::move(text));
    }
    if (fault_armed_) {
      event.fault = fault_;
      event.skip = skip_;
      fault_armed_ = false;
      fault_ = SeqFault::kNone;
    }
    hub_.broadcast(event);
  }

  bool send(const std::string& state, const json& content, const json& extra = json::object()) {
    std::lock_guard lock(run_->mu);
    if (run_->aborted) return false;
    send_locked(state, content, extra);
    return true;
  }

  // `escaped` is the text as a JSON string holds it, without its quotes:
  // kept as the text grows, so that a long reply's cumulative deltas are not
  // each written out again whole.
  bool send_text_delta(const std::string& text, const std::string& escaped) {
    std::lock_guard lock(run_->mu);
    if (run_->aborted) return false;
    send_locked("delta", text_content(kTextMark), json::object(), escaped);
    run_->streamed = text;
    if (fault_ != SeqFault::kNone) fault_armed_ = true;
    return true;
  }

  void lifecycle(const char* phase) {
    if (!knob_flag("TIDEWELL_FAKE_WS_AGENT_EVENTS")) return;
    hub_.broadcast({"agent", {{"runId", run_->id}, {"stream", "lifecycle"}, {"data", {{"phase", phase}}}}});
  }

  bool append(nlohmann::ordered_json message) {
    std::int64_t ms = now_ms();
    message["timestamp"] = ms;
    auto r = append_transcript_messages(hub_.state_dir(), run_->key, "webchat", {{std::move(message), ms}},
                                        run_->user_line_id);
    if (!r) hub_.log().line("sessions", fmt::format("failed to record reply: {}", r.error()));
    return static_cast<bool>(r);
  }

  void silent(long long after_ms) {
    if (!pause(after_ms)) return;
    ReplyPlan plan = plan_reply(run_->message);
    std::lock_guard lock(run_->mu);
    if (!run_->aborted) append(assistant_message(plan.text, plan.usage, 0));
  }

  bool tool_phase() {
    long long step = knob_int("TIDEWELL_FAKE_WS_TOOL_MS", 300);
    json call = json::array({{{"type", "toolCall"}, {"id", "call_1"}, {"name", "read_file"},
                              {"arguments", {{"path", "notes.txt"}}}}});
    if (knob_flag("TIDEWELL_FAKE_WS_AGENT_EVENTS")) {
      hub_.broadcast({"agent", {{"runId", run_->id}, {"stream", "tool"}, {"data", {{"name", "read_file"}}}}});
    }
    if (!pause(step) || !send("delta", call) || !pause(step)) return false;
    // The intermediate final: no text yet, the run goes on under the same id.
    std::lock_guard lock(run_->mu);
    if (run_->aborted) return false;
    send_locked("final", json::array());
    run_->streamed.clear();
    return true;
  }

  void stream() {
    const std::string& s = run_->scenario;
    ReplyPlan plan = plan_reply(run_->message);
    if (!pause(kThinkingDelayMs)) return;
    if (!send("delta", json::array({{{"type", "thinking"}, {"thinking", "Thinking about the message"}}}))) return;
    if (s == "tool" && !tool_phase()) return;
    if (s == "error") {
      send("error", json::array(), {{"errorMessage", plan.fail_message.value_or("model overloaded")}});
      return;
    }
    if (std::optional<Flood> flood = flood_knobs(); flood && !plan.deltas.empty() && !plan.fail_message) {
      if (!flood_stream(plan, *flood)) return;
      plan.text = flood_text(plan, *flood);
      finish(plan);
      return;
    }
    auto steps = cumulative_steps(plan);
    long long delay = knob_int("TIDEWELL_FAKE_DELTA_DELAY_MS", 0);
    // A rate keeps its schedule however long each send takes; a delay pauses after each.
    long long rate = knob_int("TIDEWELL_FAKE_WS_DELTAS_PER_SECOND", 0);
    const auto paced_from = Clock::now();
    std::string text;
    std::string escaped;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (plan.fail_message && steps[i] > plan.fail_after) break;
      if (s == "slow" && i == 1 && !pause(knob_int("TIDEWELL_FAKE_WS_SLOW_PAUSE_MS", 2000))) return;
      for (; taken < steps[i]; ++taken) {
        text += plan.deltas[taken];
        // Pieces never cut a character, so each is escaped on its own.
        const std::string piece = frame_text(plan.deltas[taken]);
        escaped.append(piece, 1, piece.size() - 2);
      }
      if (!send_text_delta(text, escaped)) return;
      if (s == "drop") {
        drop_connections(plan);
        return;
      }
      if (rate > 0) {
        auto due = paced_from + std::chrono::microseconds(static_cast<long long>(i + 1) * 1'000'000 / rate);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (wait > 0 && !pause(wait)) return;
      } else if (delay > 0 && !pause(delay)) {
        return;
      }
    }
    if (plan.fail_message) {
      send("error", json::array(), {{"errorMessage", *plan.fail_message}});
      return;
    }
    finish(plan);
  }

  // A flood: each delta carries only its own piece (the text so far would
  // make a flood of tiny deltas a flood of the whole reply), at its rate.
  // The deltas go out in batches, and while a connection has not written
  // 4 MiB of them yet the flood waits: a gateway sends no faster than its
  // reader takes.
  bool flood_stream(const ReplyPlan& plan, const Flood& flood) {
    std::vector<std::string> pieces_json;
    for (const std::string& piece : plan.deltas) pieces_json.push_back(json(piece).dump());
    auto batch = std::make_shared<FloodBatch>();
    std::string batch_text;
    const auto flush = [&] {
      {
        std::lock_guard lock(run_->mu);
        if (run_->aborted) return false;
        if (batch->pieces_json.empty()) return true;
        run_->streamed += batch_text;
        batch_text.clear();
        batch->run_id = run_->id;
        batch->session_key = run_->event_key;
        batch->timestamp = now_ms();
        hub_.broadcast_pieces(std::move(batch));
      }
      batch = std::make_shared<FloodBatch>();
      while (hub_.pending_flood_bytes() > 4 * 1024 * 1024) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(run_->mu);
        if (run_->aborted) return false;
      }
      return true;
    };
    const auto start = Clock::now();
    const std::size_t sent = pace_flood(
        flood,
        [&](std::size_t i) {
          batch->pieces_json.push_back(pieces_json[i % pieces_json.size()]);
          batch_text += flood_piece(plan, i);
          return batch->pieces_json.size() < 4096 || flush();
        },
        flush);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    hub_.log().line("agent", fmt::format("flood sent {} deltas in {} ms", sent, ms.count()));
    return sent == flood.deltas;
  }

  // The run completes while every socket goes away: its reply is in the
  // history before the close, so a client that comes back finds it there.
  void drop_connections(const ReplyPlan& plan) {
    {
      std::lock_guard lock(run_->mu);
      if (run_->aborted) return;
      append(assistant_message(plan.text, plan.usage, 0));
      run_->streamed = plan.text;
    }
    hub_.close_all(1012, "service restart");
  }

  void finish(const ReplyPlan& plan) {
    const std::string& s = run_->scenario;
    std::string text = s == "doubled" ? plan.text + "\n\n" + plan.text : plan.text;
    json content = text_content(text);
    nlohmann::ordered_json entry = assistant_message(text, plan.usage, 0);
    if (s == "image") {
      content.push_back(image_part());
      entry["content"].push_back(nlohmann::ordered_json::parse(image_part().dump()));
    }
    std::lock_guard lock(run_->mu);
    if (run_->aborted) return;
    // The history holds the reply before the client hears that it is final.
    append(entry);
    send_locked("final", content);
    run_->streamed = text;
    if (s == "mirror") {
      nlohmann::ordered_json mirror = assistant_message(text, {}, 0);
      mirror["model"] = "delivery-mirror";
      append(mirror);
      WsEvent event = chat_event(*run_, "final", content);
      event.payload["message"]["model"] = "delivery-mirror";
      hub_.broadcast(event);
    }
  }

  RunEngine& engine_;
  WsHub& hub_;
  std::shared_ptr<Run> run_;
  SeqFault fault_ = SeqFault::kNone;
  int skip_ = 0;
  bool fault_armed_ = false;
};

}  // namespace

void play_run(RunEngine& engine, const std::shared_ptr<Run>& run) { RunScript(engine, run).play(); }

}  // namespace tidewell_standin
