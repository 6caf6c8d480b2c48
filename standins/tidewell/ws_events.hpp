#pragma once
// What the WebSocket side of the stand-in passes between its parts: an event
// to broadcast, and the frame log that tests read through /__standin/log.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewell_standin {

// How an event's sequence number departs from "last + 1" on every connection.
enum class SeqFault { kNone, kSkip, kRepeat, kLower };

struct WsEvent {
  std::string name;
  nlohmann::json payload;
  SeqFault fault = SeqFault::kNone;
  int skip = 0;          // numbers left out before this event (kSkip)
  bool numbered = true;  // false: sent without "seq"
  // The payload as JSON text, written once by the broadcast on the sender's
  // thread and shared by every connection: written out on a connection's own
  // thread, a long reply's cumulative deltas held back that connection's
  // writes for seconds. With it, `payload` keeps only what the frame log names.
  std::shared_ptr<const std::string> payload_text;
};

// The JSON text of a frame, or of a value in one, as every frame writes it.
std::string frame_text(const nlohmann::json& value);

// Text deltas of one run sent together in a flood: each piece a JSON string.
struct FloodBatch {
  std::string run_id;
  std::string session_key;
  std::int64_t timestamp = 0;
  std::vector<std::string> pieces_json;
};

// The connect params (or any frame) with the credentials replaced by
// "<redacted>": auth.token, auth.password and device.signature.
nlohmann::json redact_frame(nlohmann::json frame);

// The first 12 hex digits of the SHA-256 of auth.token and auth.password (those
// present): enough for a test to tell which secret a client showed, without
// the secret in the log.
nlohmann::json credential_digests(const nlohmann::json& params);

// Frames received, connects, close codes and refusals, newest last; bounded.
class FrameLog {
 public:
  void add(nlohmann::json entry);  // "at" (ms) is added
  nlohmann::json snapshot() const;
  void clear();

 private:
  static constexpr std::size_t kMaxEntries = 20000;
  mutable std::mutex mu_;
  std::deque<nlohmann::json> entries_;
};

}  // namespace tidewell_standin
