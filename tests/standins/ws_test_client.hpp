#pragma once
// A WebSocket client for the stand-in's tests: Beast underneath, frames as
// JSON, reads on a thread of its own so a test can wait for a frame with a
// time limit, and the device signing that a real client does.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace standin_test {

using nlohmann::json;

class WsClient {
 public:
  // Opens ws://127.0.0.1:port<target>; throws when the upgrade fails.
  explicit WsClient(std::uint16_t port, const std::optional<std::string>& origin = std::nullopt,
                    const std::string& target = "/");
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send(const json& frame);
  void send_text(const std::string& text);
  // The next frame (JSON), or nullopt when none came within `limit` or the socket closed.
  std::optional<json> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends a request and waits for its response; events read meanwhile are kept
  // for next(). Throws when no response comes.
  json request(const std::string& method, const json& params = json::object(),
               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next event with this name (other frames before it are dropped).
  std::optional<json> next_event(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Closes with a code and reason, or (nullopt) with a close frame that has no code.
  void close(std::optional<int> code, const std::string& reason = "");
  // The close code the server sent (0 when none yet), once the socket closed.
  int wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The golden device: seed bytes 0x00..0x1f.
struct Device {
  std::string seed;        // 32 raw bytes
  std::string public_key;  // base64url
  std::string id;          // hex SHA-256 of the raw key
};
Device golden_device();
Device random_device();

// Ed25519 over `text`, base64url without padding.
std::string sign_text(const Device& device, const std::string& text);

struct ConnectOptions {
  const Device* device = nullptr;
  std::optional<std::string> token;
  std::optional<std::string> password;
  std::string nonce;
  std::int64_t signed_at = 0;  // 0: now
  std::string device_id;       // empty: the device's own id
};
// The connect params the interface sends, signed over the fields it holds.
json connect_params(const ConnectOptions& options);

// Waits for the challenge, answers it with a signed connect and returns the response.
json handshake(WsClient& client, ConnectOptions options);

}  // namespace standin_test
