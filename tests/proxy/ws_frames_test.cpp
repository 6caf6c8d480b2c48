// Following a relayed WebSocket stream frame by frame: what is refused, and
// that frames are followed the same however the stream is cut into reads.
#include "proxy/ws_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossling::test {
namespace {

// Builds WebSocket frames by hand and feeds them to FrameScanner, to check what it refuses, how
// many bytes it takes and where it sees a frame end. One helper encodes whole frames, another
// makes a bare header for lengths whose payload need not be sent. The scanner keeps its place
// between calls, so one scanner stands for one direction of one connection. Its constructor
// argument says whether frames must be masked, as a client's are.
struct Frame {
  std::uint8_t opcode;
  std::string payload;
  bool fin = true;
  bool masked = true;
  std::uint8_t rsv = 0;
};

// Writes the fields as they are given, without checks, so that broken frames can be made too. A
// final text frame starts with 0x81; an rsv of 0x40 turns that into 0xc1.
std::string encode(const Frame& f) {
  std::string out;
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | f.rsv | f.opcode));
  const char mask_bit = f.masked ? static_cast<char>(0x80) : 0;
  const std::size_t n = f.payload.size();
  // The length takes its shortest form: up to 125 in the second byte, up to 65535 as 126 and two
  // bytes, beyond that as 127 and eight bytes, high byte first. A masked payload of 300 bytes
  // gives 0xfe 0x01 0x2c.
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
  }
  const std::uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
  if (f.masked) out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) {
    // The key repeats every four bytes, so byte i is combined with key[i % 4].
    out.push_back(f.masked ? static_cast<char>(static_cast<std::uint8_t>(f.payload[i]) ^ key[i & 3]) : f.payload[i]);
  }
  return out;
}

// A frame header alone, with any length.
std::string header(std::uint8_t opcode, std::uint64_t length, bool fin = true) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  // The eight-byte form is used whatever the length, with the mask bit set, so the header suits
  // only a scanner that expects a client.
  out.push_back(static_cast<char>(0x80 | 127));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return out + std::string(4, '\0');
}

FrameScan scan_all(FrameScanner& scanner, const std::string& bytes) {
  return scanner.scan({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The code goes first, high byte before low: 4000 becomes 0x0f 0xa0, followed by the reason.
std::string close_payload(std::uint16_t code, const std::string& reason) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

TEST(WsFrames, RefusesWhatAWebSocketEndpointRefuses) {
  // Most cases are one frame; the two about fragments need an earlier frame to set the state that
  // the second one breaks. The 5 bytes sent with a two-byte length could have used the short form,
  // and the frame over 16 MiB is refused from its header, as no payload follows.
  struct Case {
    const char* name;
    std::string bytes;
    bool masked = true;  // frames come from a client
  } cases[] = {
      {"reserved bit", encode({1, "hi", true, true, 0x40})},
      {"unknown opcode", encode({3, "hi"})},
      {"unmasked from a client", encode({1, "hi", true, false})},
      {"masked from a server", encode({1, "hi"}), false},
      {"ping over 125 bytes", encode({9, std::string(126, 'p')})},
      {"fragmented ping", encode({9, "p", false})},
      {"continuation without a message", encode({0, "x"})},
      {"new message inside a fragmented one", encode({2, "a", false}) + encode({1, "b"})},
      {"text that is not UTF-8", encode({1, "ok \xff"})},
      {"text ending inside a character", encode({1, "\xe2\x82", false}) + encode({0, ""})},
      {"close with one byte", encode({8, "x"})},
      {"close with a reserved code", encode({8, close_payload(1005, "")})},
      {"close with a code below 1000", encode({8, close_payload(999, "")})},
      {"close with the first undefined code", encode({8, close_payload(5000, "")})},
      {"close with the last undefined code", encode({8, close_payload(65535, "")})},
      {"close with a reason that is not UTF-8", encode({8, close_payload(4000, "\xc3")})},
      {"length not in its shortest form", std::string{"\x82\xfe\x00\x05", 4} + std::string(4, '\0') + "12345"},
      {"frame over 16 MiB", header(2, kWsFrameLimit + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal ends the stream for good, so each case needs a new scanner.
    FrameScanner scanner(c.masked);
    EXPECT_FALSE(scan_all(scanner, c.bytes).ok);
    // And the stream stays over.
    EXPECT_TRUE(scan_all(scanner, encode({1, "fine", true, c.masked})).ok);
    // After a refusal ok is true again, so only the 0 bytes used tell that the stream is over.
    EXPECT_EQ(scan_all(scanner, encode({1, "fine", true, c.masked})).used, 0u);
  }
}

TEST(WsFrames, TakesACloseWithEveryCodeTheStandardAllows) {
  // Includes both outer edges, 1000 and 4999; the table above refuses 999 and 5000.
  for (std::uint16_t code : {1000, 1011, 3000, 4000, 4999}) {
    SCOPED_TRACE(code);
    FrameScanner scanner(true);
    const FrameScan scan = scan_all(scanner, encode({8, close_payload(code, "bye")}));
    EXPECT_TRUE(scan.ok);
    // The scanner hands on the payload as it came, code bytes included.
    EXPECT_EQ(scan.close, close_payload(code, "bye"));
  }
}

TEST(WsFrames, AMessageOver64MiBIsRefusedAtTheFrameThatPassesTheLimit) {
  FrameScanner scanner(true);
  const std::string part = header(2, kWsFrameLimit, false);
  const std::string payload(kWsFrameLimit, '\0');
  for (int i = 0; i < 4; ++i) {
    // Four frames of 16 MiB make exactly 64 MiB, which is still allowed. Only the first carries
    // the binary opcode; the rest are continuations, and none is final.
    ASSERT_TRUE(scan_all(scanner, (i == 0 ? part : header(0, kWsFrameLimit, false)) + payload).ok) << i;
  }
  // One byte more passes the limit, and the header alone is enough to refuse it.
  EXPECT_FALSE(scan_all(scanner, header(0, 1)).ok);
}

TEST(WsFrames, FollowsFramesHoweverTheStreamIsCut) {
  // A text message in two parts with a ping between them (its first
  // character split across the parts), a pong, a binary message, a close,
  // and bytes after the close that are not part of the stream.
  const std::vector<std::string> frames = {encode({1, "caf\xc3", false}), encode({9, "are you there"}),
                                           encode({0, "\xa9 ok"}), encode({10, "pong"}),
                                           encode({2, std::string(300, '\x01')}),
                                           encode({8, close_payload(4000, "bye")})};
  std::string stream;
  std::vector<std::size_t> ends;
  // Records the stream's length after each frame, which is where that frame ends.
  for (const std::string& f : frames) ends.push_back((stream += f).size());
  const std::string trailing = "after the close";

  // The whole stream in one read, then one byte at a time, then pieces of 7 that end at varying
  // places inside headers and payloads.
  for (std::size_t cut : {stream.size() + trailing.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(cut);
    FrameScanner scanner(true);
    const std::string all = stream + trailing;
    std::vector<std::string> pings;
    std::vector<std::size_t> boundaries;
    std::optional<std::string> close;
    std::size_t used = 0;
    for (std::size_t at = 0; at < all.size() && !close; at += cut) {
      const std::string piece = all.substr(at, cut);
      const FrameScan scan = scan_all(scanner, piece);
      ASSERT_TRUE(scan.ok);
      if (scan.ping) pings.push_back(*scan.ping);
      // The scanner counts from the start of the piece, so the piece's own offset is added to
      // compare with the whole stream.
      if (scan.last_boundary != FrameScan::npos) boundaries.push_back(at + scan.last_boundary);
      EXPECT_EQ(scanner.at_boundary(), scan.last_boundary == scan.used);
      close = scan.close;
      used += scan.used;
    }
    EXPECT_EQ(pings, std::vector<std::string>{"are you there"});
    EXPECT_EQ(close, close_payload(4000, "bye"));
    EXPECT_EQ(used, stream.size()) << "nothing after the close belongs to the stream";
    // A scan reports only the last boundary in its piece. With one byte per piece no two frames
    // can end in the same one, so only then does every end show up.
    if (cut == 1) {
      EXPECT_EQ(boundaries, ends);
    }
    EXPECT_EQ(boundaries.back(), stream.size());
  }
}

TEST(WsFrames, OurControlFramesAreMaskedOnlyTowardsAServer) {
  for (bool masked : {true, false}) {
    SCOPED_TRACE(masked);
    const std::string frame = control_frame(WsOpcode::ping, "payload", masked);
    // Two header bytes, four for the key when masked, and 7 of payload: 13 or 9. Two bytes are
    // enough because a control frame carries at most 125.
    EXPECT_EQ(frame.size(), 2 + (masked ? 4u : 0u) + 7);
    // The scanner expects the same masking as was asked for, so a wrong mask bit would be refused.
    FrameScanner scanner(masked);
    const FrameScan scan = scan_all(scanner, frame);
    ASSERT_TRUE(scan.ok);
    EXPECT_EQ(scan.ping, "payload");
    EXPECT_TRUE(scanner.at_boundary());
  }
}

}  // namespace
}  // namespace mossling::test
