/*
 * Checks a WebSocket stream frame by frame without changing it, and builds single control frames.
 * scan takes the stream in pieces cut anywhere and keeps its place between calls: it gathers a
 * header, has begin_frame judge it, passes payload through take_payload, and lets end_frame settle
 * what only a whole frame can show. A failure at any step, or a close frame, ends the scanner for
 * good.
 */
#include "proxy/ws_frames.hpp"

#include <algorithm>
#include <cstring>

#include <boost/beast/websocket/detail/frame.hpp>
#include <boost/beast/websocket/detail/prng.hpp>

namespace mossling {
namespace {

namespace wsd = boost::beast::websocket::detail;

bool is_control(WsOpcode op) { return static_cast<std::uint8_t>(op) >= 8; }

// A close payload is either empty or a two-byte code, high byte first, followed by a UTF-8 reason:
// 0x03 0xE8 is 1000. A single byte cannot hold a code and is refused.
bool valid_close_payload(const std::string& payload) {
  if (payload.empty()) return true;
  if (payload.size() < 2) return false;
  const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
  // The library's check leaves 5000 and up alone; the standard defines
  // nothing there.
  if (code > 4999 || !wsd::is_valid_close_code(code)) return false;
  wsd::utf8_checker reason;
  return reason.write(reinterpret_cast<const std::uint8_t*>(payload.data()) + 2, payload.size() - 2) &&
         reason.finish();
}

}  // namespace

// Grows as the header arrives: 2 until the second byte is known, then the full length. A second
// byte of 0xFE (masked, length 126) gives 2 + 2 + 4 = 8; the most is 2 + 8 + 4 = 14, the size of
// header_.
std::size_t FrameScanner::header_needed() const {
  if (header_length_ < 2) return 2;
  const std::uint8_t length = header_[1] & 0x7f;
  const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  return 2 + extended + ((header_[1] & 0x80) ? 4 : 0);
}

FrameScan FrameScanner::scan(std::span<const std::uint8_t> bytes) {
  FrameScan result;
  // Once the stream is over the answer is the default one, ok with nothing used, so a failure is
  // reported just once and the caller has to act on it then.
  if (over_) return result;
  std::size_t at = 0;
  auto fail = [&] {
    over_ = true;
    result.ok = false;
    return result;
  };
  while (at < bytes.size()) {
    if (!in_payload_) {
      // The header may arrive in pieces: its first two bytes tell its length.
      while (header_length_ < header_needed() && at < bytes.size()) header_[header_length_++] = bytes[at++];
      // The bytes ran out inside a header; what came stays in header_ for the next call.
      if (header_length_ < header_needed()) break;
      if (!begin_frame()) return fail();
      header_length_ = 0;
      in_payload_ = true;
    }
    // May be 0: an empty frame then ends at once, in the same pass that read its header.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
    if (!take_payload(bytes.data() + at, take)) return fail();
    at += take;
    remaining_ -= take;
    if (remaining_ > 0) break;
    in_payload_ = false;
    if (!end_frame(result)) return fail();
    result.last_boundary = at;
    // Bytes after the close frame are left out of used.
    if (result.close) {
      over_ = true;
      result.used = at;
      return result;
    }
  }
  result.used = bytes.size();
  return result;
}

bool FrameScanner::begin_frame() {
  const std::uint8_t first = header_[0];
  const std::uint8_t second = header_[1];
  if (first & 0x70) return false;  // no extension was agreed
  // The mask bit has to match the direction: set from a client, clear from a server.
  if (static_cast<bool>(second & 0x80) != masked_) return false;
  fin_ = (first & 0x80) != 0;
  opcode_ = static_cast<WsOpcode>(first & 0x0f);
  std::uint64_t length = second & 0x7f;
  std::size_t at = 2;
  if (length == 126) {
    length = (std::uint64_t{header_[2]} << 8) | header_[3];
    // A length must use its shortest form, so 126 to 65535 belong here and smaller values are
    // refused.
    if (length < 126) return false;
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | header_[2 + i];
    if (length < 65536 || (length >> 63) != 0) return false;
    at = 10;
  }
  // The key is the last part of the header, right after whichever length form was used.
  if (masked_) std::memcpy(key_, header_ + at, 4);
  key_offset_ = 0;
  remaining_ = length;
  switch (opcode_) {
    // Control frames may come between the fragments of a message, so in_message_ and the message's
    // other state stay untouched here.
    case WsOpcode::close:
    case WsOpcode::ping:
    case WsOpcode::pong:
      control_.clear();
      return fin_ && length <= 125;
    case WsOpcode::continuation:
      if (!in_message_) return false;
      break;
    case WsOpcode::text:
    case WsOpcode::binary:
      if (in_message_) return false;
      in_message_ = true;
      text_ = opcode_ == WsOpcode::text;
      message_size_ = 0;
      utf8_.reset();
      break;
    default:
      return false;
  }
  // The frame limit is tested first, which also keeps the sum from overflowing. Four full 16 MiB
  // frames just fit a 64 MiB message; one more byte is refused.
  if (length > kWsFrameLimit || message_size_ + length > kWsMessageLimit) return false;
  message_size_ += length;
  return true;
}

bool FrameScanner::take_payload(const std::uint8_t* data, std::size_t size) {
  const bool control = is_control(opcode_);
  if (!control && !text_) return true;  // binary bytes need no look
  // Unmasked into scratch only to be looked at: the stream is forwarded as it came.
  std::uint8_t scratch[1024];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(sizeof scratch, size - done);
    for (std::size_t i = 0; i < n; ++i) {
      // The key position carries over between pieces: after a first piece of 5 bytes the next one
      // starts with key_[1].
      scratch[i] = masked_ ? static_cast<std::uint8_t>(data[done + i] ^ key_[(key_offset_ + i) & 3]) : data[done + i];
    }
    key_offset_ += n;
    done += n;
    if (control) {
      control_.append(reinterpret_cast<const char*>(scratch), n);
    } else if (!utf8_.write(scratch, n)) {
      return false;
    }
  }
  return true;
}

bool FrameScanner::end_frame(FrameScan& result) {
  switch (opcode_) {
    case WsOpcode::ping:
      // A later ping in the same stretch replaces this one.
      result.ping = control_;
      return true;
    case WsOpcode::pong:
      return true;
    case WsOpcode::close:
      if (!valid_close_payload(control_)) return false;
      result.close = control_;
      return true;
    default:
      if (!fin_) return true;
      in_message_ = false;
      // Only the last fragment must end on a whole character, since one may be split between
      // frames.
      return !text_ || utf8_.finish();
  }
}

// The payload must be at most 125 bytes, because its size goes straight into the seven length
// bits. An unmasked pong holding "hi" is 0x8A 0x02 and the two letters.
std::string control_frame(WsOpcode opcode, std::string_view payload, bool masked) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  frame.push_back(static_cast<char>((masked ? 0x80 : 0) | payload.size()));
  if (!masked) return frame.append(payload);
  const std::uint32_t key = wsd::make_prng(true)();
  std::uint8_t bytes[4];
  // The same four bytes are sent and used for masking, so the machine's byte order does not
  // matter.
  std::memcpy(bytes, &key, 4);
  frame.append(reinterpret_cast<const char*>(bytes), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ bytes[i & 3]));
  }
  return frame;
}

}  // namespace mossling
