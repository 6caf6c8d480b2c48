/*
 * Serves one upgraded connection as a scriptable echo endpoint. The handshake is recorded first;
 * then each turn of the loop reads one whole message and either obeys it as a text command or
 * sends it back. The drop and close: commands end the connection, while big: and bigparts: answer
 * with generated binary data and go on reading. Reads and writes share one error code, so a failed
 * write stops the loop at its condition.
 */
#include "ws_raw.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "recording.hpp"

namespace tidewell_standin {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// 64 MiB. A longer incoming message makes the read fail, which ends the loop.
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;

void record_handshake(const Request& request) {
  json headers = json::array();
  for (const auto& field : request) {
    headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  record_json_line({{"wsRaw",
                     {{"handshake",
                       {{"method", std::string(request.method_string())},
                        {"target", std::string(request.target())},
                        {"headers", headers}}}}}});
}

// The caller must have matched the prefix already. Parsing stops at the first non-digit, so
// "big:12x" gives 12; with no digits, or a number too large for size_t, n stays 0.
std::size_t size_after(std::string_view text, std::string_view prefix) {
  std::size_t n = 0;
  std::from_chars(text.data() + prefix.size(), text.data() + text.size(), n);
  return n;
}

// "close:<code>:<reason>"; false when the text is no such command.
bool parse_close(std::string_view text, websocket::close_reason& reason) {
  constexpr std::string_view kPrefix = "close:";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  const std::size_t colon = text.find(':');
  unsigned code = 0;
  // For "close:1001:bye" the text is now "1001:bye": colon is 4, the code 1001 and the reason
  // "bye". Without a second colon the whole rest is parsed as the code and the reason stays empty.
  std::from_chars(text.data(), text.data() + text.substr(0, colon).size(), code);
  reason.code = static_cast<std::uint16_t>(code);
  if (colon != std::string_view::npos) {
    // Cut to the reason's fixed capacity, because assigning more than that would throw.
    const std::string_view words = text.substr(colon + 1, reason.reason.max_size());
    reason.reason.assign(words.data(), words.size());
  }
  return true;
}

// One frame of n bytes ("big:<n>"), or a message of n bytes in frames of
// 1 MiB ("bigparts:<n>").
void send_big(websocket::stream<tcp::socket&>& ws, std::size_t n, bool one_frame, beast::error_code& ec) {
  ws.binary(true);
  ws.auto_fragment(!one_frame);
  ws.write_buffer_bytes(1024 * 1024);
  ws.write(boost::asio::buffer(std::string(n, 'x')), ec);
  // The stream is reused for later echoes, which would otherwise stay unfragmented after a "big:"
  // command.
  ws.auto_fragment(true);
}

}  // namespace

void serve_raw_websocket(tcp::socket& socket, Request request) {
  record_handshake(request);
  websocket::stream<tcp::socket&> ws(socket);
  ws.read_message_max(kMessageLimit);
  beast::error_code ec;
  ws.accept(request, ec);
  while (!ec) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    // The peer's code and reason are available only after its close frame has arrived; other read
    // errors leave the loop with no close record.
    if (ec == websocket::error::closed) {
      const websocket::close_reason& reason = ws.reason();
      record_json_line({{"wsRaw",
                         {{"close",
                           {{"code", static_cast<int>(reason.code)},
                            {"reason", std::string(reason.reason.data(), reason.reason.size())}}}}}});
    }
    if (ec) break;
    const std::string message = beast::buffers_to_string(buffer.data());
    websocket::close_reason reason;
    // Commands count only in text messages, so a binary message holding the same bytes is echoed.
    if (ws.got_text() && message == "drop") {
      socket.close(ec);  // no close frame
      return;
    }
    if (ws.got_text() && parse_close(message, reason)) {
      ws.close(reason, ec);
      return;
    }
    if (ws.got_text() && message.starts_with("big:")) {
      send_big(ws, size_after(message, "big:"), true, ec);
      continue;
    }
    if (ws.got_text() && message.starts_with("bigparts:")) {
      send_big(ws, size_after(message, "bigparts:"), false, ec);
      continue;
    }
    // The message type is a setting that stays on the stream, and send_big leaves it at binary, so
    // it is set again for each echo.
    ws.text(ws.got_text());
    ws.write(buffer.data(), ec);
  }
}

}  // namespace tidewell_standin
