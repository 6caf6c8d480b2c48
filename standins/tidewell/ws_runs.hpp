#pragma once
// Chat runs over the WebSocket: chat.send starts one, each run plays a script
// on its own thread (thinking, cumulative text deltas, the final reply, or one
// of the test scenarios) and broadcasts its "chat" events through the hub.
// The transcript is the history: the user entry is written when chat.send is
// accepted, the assistant entry before the "final" event, and a partial entry
// with stopReason "aborted" before the "aborted" event.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "ws_events.hpp"
#include "ws_methods.hpp"

namespace tidewell_standin {

class WsHub;

struct Run {
  std::string id;
  std::string key;        // canonical session key
  std::string event_key;  // the key as chat.send gave it (echoed in events)
  std::string message;
  std::string scenario;
  std::string user_line_id;
  std::filesystem::path transcript;

  std::mutex mu;
  std::condition_variable cv;
  bool aborted = false;
  bool done = false;
  std::string streamed;  // cumulative text of the last delta
};

// The scenario names a run understands; anything else plays the default script.
bool is_known_scenario(const std::string& name);

class RunEngine {
 public:
  explicit RunEngine(WsHub& hub);
  ~RunEngine();

  MethodResult chat_send(const nlohmann::json& params);
  MethodResult chat_abort(const nlohmann::json& params);
  MethodResult chat_inject(const nlohmann::json& params);
  // A run that no chat.send began, as when a message reaches the agent
  // through a messaging channel; answers its run id.
  mossling::Result<std::string> start_external(const std::string& session_key, const std::string& text);

  WsHub& hub() { return hub_; }

 private:
  void launch(const std::shared_ptr<Run>& run);

  WsHub& hub_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::map<std::string, std::shared_ptr<Run>> runs_;         // by run id
  std::map<std::string, std::string> by_idempotency_;        // "<key>\n<idempotencyKey>" -> run id
  unsigned next_run_ = 0;
  int active_ = 0;
  bool stopping_ = false;
};

// Shared by the engine and the run scripts.
nlohmann::json text_content(const std::string& text);
// A "chat" event of the run; `content` goes into the message (a bare string
// with the "bare" scenario).
WsEvent chat_event(const Run& run, const std::string& state, const nlohmann::json& content);
// Plays the run's script on the calling thread.
void play_run(RunEngine& engine, const std::shared_ptr<Run>& run);

}  // namespace tidewell_standin
