#pragma once
// WebSocket frames as they pass through the relay: the relay forwards the
// bytes it reads as they are and only follows the frame headers, checking
// each frame as a WebSocket endpoint would, so that a peer cannot push
// through it what our own WebSocket layer would have refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/websocket/detail/utf8_checker.hpp>

namespace mossling {

inline constexpr std::uint64_t kWsFrameLimit = 16 * 1024 * 1024;
inline constexpr std::uint64_t kWsMessageLimit = 64 * 1024 * 1024;

enum class WsOpcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// What one stretch of the stream held.
struct FrameScan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  bool ok = true;                    // false: the stream broke the protocol
  std::size_t used = 0;              // bytes of the stretch that belong to the stream (a close frame ends it)
  std::size_t last_boundary = npos;  // where the last whole frame in [0, used] ends
  std::optional<std::string> ping;   // the payload of the last ping, unmasked
  std::optional<std::string> close;  // the payload of a close frame, unmasked; nothing follows it
};

// Follows one direction of a connection: frames from a client (masked) or
// from a server (unmasked), no extensions. Refuses reserved bits, unknown
// opcodes, control frames that are fragmented or longer than 125 bytes, a
// frame over kWsFrameLimit, a message over kWsMessageLimit, continuation
// frames out of place, text that is not UTF-8 and malformed close frames.
class FrameScanner {
 public:
  explicit FrameScanner(bool masked) : masked_(masked) {}

  // The next bytes of the stream, in order. After a failure or a close frame
  // the stream is over and nothing more is scanned.
  FrameScan scan(std::span<const std::uint8_t> bytes);

  // Between two frames: a frame of our own may go out here.
  bool at_boundary() const { return header_length_ == 0 && !in_payload_; }

 private:
  bool begin_frame();
  bool take_payload(const std::uint8_t* data, std::size_t size);
  bool end_frame(FrameScan& result);
  std::size_t header_needed() const;

  const bool masked_;
  bool over_ = false;
  // The header being read.
  std::uint8_t header_[14] = {};
  std::size_t header_length_ = 0;
  // The frame being read.
  bool in_payload_ = false;
  WsOpcode opcode_ = WsOpcode::continuation;
  bool fin_ = false;
  std::uint64_t remaining_ = 0;
  std::uint8_t key_[4] = {};
  std::size_t key_offset_ = 0;
  std::string control_;
  // The data message the frames belong to.
  bool in_message_ = false;
  bool text_ = false;
  std::uint64_t message_size_ = 0;
  boost::beast::websocket::detail::utf8_checker utf8_;
};

// A control frame of our own (a pong, or the answer to a close), masked with
// a fresh key when it goes to a server.
std::string control_frame(WsOpcode opcode, std::string_view payload, bool masked);

}  // namespace mossling
