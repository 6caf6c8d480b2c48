/*
 * Runs the server side of one WebSocket connection from upgrade to close. After the handshake the
 * session attaches itself to the hub, may send a challenge, and then reads one message at a time;
 * until a connect succeeds, other requests are refused. Answers, events and close frames go
 * through one queue whose front entry is the write in progress. Calls from other threads are
 * posted to the socket's executor, so the flags, the sequence counter and the queue need no lock.
 * Pending handlers hold a shared_ptr to the session, which keeps it alive.
 */
#include "ws_session.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "gateway_log.hpp"
#include "gateway_settings.hpp"
#include "knobs.hpp"
#include "recording.hpp"
#include "ws_connect.hpp"
#include "ws_device_auth.hpp"
#include "ws_hub.hpp"
#include "ws_methods.hpp"

namespace tidewell_standin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// "immediate" (default), "delayed:<ms>" or "none".
struct ChallengeMode {
  bool send = true;
  long long delay_ms = 0;
};

ChallengeMode challenge_mode() {
  std::string mode = knob("TIDEWELL_FAKE_WS_CHALLENGE").value_or("immediate");
  if (mode == "none") return {false, 0};
  // The number starts after the eight characters of "delayed:", so "delayed:250" gives 250.
  // Negative or non-numeric text ends up as 0, which on_accept() treats as immediate.
  if (mode.rfind("delayed:", 0) == 0) return {true, std::max(0LL, std::atoll(mode.c_str() + 8))};
  return {};
}

// 1005 when the peer's close frame had no code, 1006 when there was no close frame.
int close_code_of(beast::error_code ec, const websocket::close_reason& reason) {
  if (ec != websocket::error::closed) return 1006;
  return reason.code == websocket::close_code::none ? 1005 : static_cast<int>(reason.code);
}

}  // namespace

// The timers take their executor from ws_, so ws_ has to stay declared before them; their handlers
// then run on the same strand as the socket's.
WsSession::WsSession(tcp::socket&& socket, WsHub& hub, std::string id)
    : hub_(hub),
      id_(std::move(id)),
      ws_(std::move(socket)),
      challenge_timer_(ws_.get_executor()),
      connect_timer_(ws_.get_executor()) {}

void WsSession::start(Request request) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Has to be set before async_accept(), because it alters the upgrade response.
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "tidewell-standin"); }));
  // A larger incoming message fails the read, and on_read() then ends the session with 1006.
  ws_.read_message_max(64 * 1024 * 1024);
  // Each message goes out as one frame, as the gateway writes it: cut into
  // the library's 4 KiB fragments, a long reply's megabyte deltas reached the
  // page more slowly than they were sent.
  ws_.auto_fragment(false);
  auto self = shared_from_this();
  auto req = std::make_shared<Request>(std::move(request));
  ws_.async_accept(*req, [self, req](beast::error_code ec) { self->on_accept(ec); });
}

// A session that fails the handshake was not attached to the hub, so there is nothing to detach;
// no further operation is started that would keep it alive.
void WsSession::on_accept(beast::error_code ec) {
  if (ec) {
    hub_.frames().add({{"kind", "handshake-failed"}, {"conn", id_}, {"error", ec.message()}});
    return;
  }
  hub_.attach(shared_from_this());
  ChallengeMode mode = challenge_mode();
  if (mode.send && mode.delay_ms == 0) {
    send_challenge();
  } else if (mode.send) {
    // Reading starts below without waiting for this timer, so a connect can arrive before the
    // challenge; it is then checked with an empty nonce.
    challenge_timer_.expires_after(std::chrono::milliseconds(mode.delay_ms));
    challenge_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e) self->send_challenge();
    });
  }
  read_next();
}

void WsSession::send_challenge() {
  if (closing_ || finished_) return;
  challenge_nonce_ = random_b64url(24);
  json frame = {{"type", "event"}, {"event", "connect.challenge"},
                {"payload", {{"nonce", *challenge_nonce_}, {"ts", now_ms()}}}};
  enqueue({frame_text(frame), std::nullopt});
}

void WsSession::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WsSession::on_read(beast::error_code ec) {
  if (ec) {
    finish(close_code_of(ec, ws_.reason()), ec == websocket::error::closed ? std::string(ws_.reason().reason.c_str())
                                                                           : ec.message());
    return;
  }
  // async_read() appends to buffer_, so the message is copied out and consumed before the next
  // read starts.
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  try {
    on_frame(text);
  } catch (const std::exception& e) {
    // A frame of unexpected types is the client's problem, not the gateway's end.
    hub_.frames().add({{"kind", "bad-frame"}, {"conn", id_}, {"error", e.what()}});
  }
  read_next();
}

void WsSession::on_frame(const std::string& text) {
  mossling::Result<json> parsed = mossling::parse_json(text);
  json frame = parsed ? std::move(*parsed) : json(json::value_t::discarded);
  if (frame.is_discarded()) {
    hub_.frames().add({{"kind", "frame"}, {"conn", id_}, {"text", text}});
    return;
  }
  json logged = redact_frame(frame);
  hub_.frames().add({{"kind", "frame"}, {"conn", id_}, {"frame", logged}});
  // A "type" that is not a string throws here, and on_read() records it as a bad frame.
  if (!frame.is_object() || frame.value("type", "") != "req") return;
  auto id = frame.find("id");
  auto method = frame.find("method");
  if (id == frame.end() || !id->is_string() || method == frame.end() || !method->is_string()) return;
  json params = frame.contains("params") && frame["params"].is_object() ? frame["params"] : json::object();
  std::string name = method->get<std::string>();
  if (name == "connect") return on_connect(id->get<std::string>(), params);
  if (!authenticated_) {
    return respond(id->get<std::string>(), MethodResult::failure("not connected: send connect first", "UNAUTHORIZED"));
  }
  on_method(id->get<std::string>(), name, params);
}

void WsSession::on_connect(const std::string& request_id, const json& params) {
  // Refuses a second connect both after a success and while the first is delayed. A rejected one
  // leaves both flags false, so the client may try again on the same connection.
  if (authenticated_ || connect_pending_) {
    return respond(request_id, MethodResult::failure("invalid connect params: already connected", "INVALID_REQUEST"));
  }
  if (knob_flag("TIDEWELL_FAKE_WS_DROP_CONNECT_RESPONSE")) {
    hub_.frames().add({{"kind", "connect"}, {"conn", id_}, {"params", redact_frame(params)}, {"result", "dropped"}});
    // Stays set for the rest of the connection: later connects are refused and other methods stay
    // unauthorized.
    connect_pending_ = true;
    return;
  }
  auto delay = knob_int("TIDEWELL_FAKE_WS_CONNECT_DELAY_MS", 0);
  if (delay <= 0) return answer_connect(request_id, params);
  connect_pending_ = true;
  connect_timer_.expires_after(std::chrono::milliseconds(delay));
  // request_id and params are references that end with on_frame(), so the handler takes copies.
  connect_timer_.async_wait([self = shared_from_this(), request_id, params](beast::error_code ec) {
    self->connect_pending_ = false;
    if (!ec) self->answer_connect(request_id, params);
  });
}

void WsSession::answer_connect(const std::string& request_id, const json& params) {
  if (closing_ || finished_) return;
  GatewaySettings settings = read_gateway_settings(hub_.home());
  ConnectContext ctx{settings, hub_.tokens(), id_, challenge_nonce_,
                     knob("TIDEWELL_FAKE_WS_CHALLENGE").value_or("") == "none"};
  ConnectOutcome out = check_connect(params, ctx);
  json entry = {{"kind", "connect"}, {"conn", id_}, {"params", redact_frame(params)},
                {"result", out.ok ? "ok" : out.error}, {"authDigest", credential_digests(params)}};
  if (out.ok) {
    entry["grantedScopes"] = out.granted;
    entry["authPath"] = out.auth_path;
  }
  hub_.frames().add(entry);
  record_json_line({{"ws", {{"connect", redact_frame(params)}, {"conn", id_}, {"result", out.ok ? "ok" : out.error}}}});
  hub_.log().line("ws", fmt::format("connect conn={} {}{}", id_, out.ok ? "ok" : out.error,
                                    out.device_id.empty() ? "" : " device=" + out.device_id.substr(0, 12)));
  if (!out.ok) {
    respond(request_id, MethodResult::failure(out.error, "UNAUTHORIZED"));
    // close() posts its frame, so the rejection queued above goes out first. With 0 the connection
    // stays open.
    if (auto code = knob_int("TIDEWELL_FAKE_WS_CLOSE_AFTER_REJECT", 0); code > 0) {
      close(static_cast<int>(code), "connect rejected");
    }
    return;
  }
  respond(request_id, MethodResult::success(out.payload));
  // Events follow the answer: a fresh connection numbers them from 1.
  authenticated_ = true;
  seq_ = 0;
}

void WsSession::on_method(const std::string& request_id, const std::string& method, const json& params) {
  MethodResult result;
  try {
    result = call_method(hub_, id_, method, params);
  } catch (const std::exception& e) {
    // Odd params must not take the gateway down with them.
    result = MethodResult::failure(fmt::format("invalid {} params: {}", method, e.what()), "INVALID_REQUEST");
  }
  respond(request_id, result);
  // Runs once the answer is queued, so that events it causes for this connection come behind the
  // answer.
  if (result.after) result.after();
}

void WsSession::respond(const std::string& request_id, const MethodResult& result) {
  json frame = {{"type", "res"}, {"id", request_id}, {"ok", result.ok}};
  if (result.ok) {
    frame["payload"] = result.payload;
  } else {
    frame["error"] = {{"message", result.error}};
    if (!result.code.empty()) frame["error"]["code"] = result.code;
  }
  enqueue({frame_text(frame), std::nullopt});
}

void WsSession::deliver(WsEvent event) {
  net::post(ws_.get_executor(), [self = shared_from_this(), event = std::move(event)] { self->deliver_now(event); });
}

void WsSession::deliver_now(const WsEvent& event) {
  if (!authenticated_ || closing_ || finished_) return;
  json frame = {{"type", "event"}, {"event", event.name}};
  if (!event.payload_text) frame["payload"] = event.payload;
  if (event.numbered) {
    // The faults alter seq_ itself, so later events count on from the altered number. After 7,
    // kNone gives 8, kSkip with skip 2 gives 10, kLower gives 5 and kRepeat gives 7 again. The
    // lower bound of 1 covers a fault that comes before the first numbered event.
    switch (event.fault) {
      case SeqFault::kRepeat: seq_ = std::max<std::int64_t>(seq_, 1); break;
      case SeqFault::kLower: seq_ = std::max<std::int64_t>(1, seq_ - 2); break;
      case SeqFault::kSkip: seq_ += 1 + event.skip; break;
      case SeqFault::kNone: seq_ += 1; break;
    }
    frame["seq"] = seq_;
  }
  // Events sent are logged by name (and a chat event's state and run), not whole.
  json sent = {{"kind", "event"}, {"conn", id_}, {"event", event.name}};
  if (frame.contains("seq")) sent["seq"] = frame["seq"];
  if (event.payload.is_object() && event.name == "chat") {
    sent["state"] = event.payload.value("state", "");
    sent["runId"] = event.payload.value("runId", "");
  }
  hub_.frames().add(std::move(sent));
  if (!event.payload_text) {
    enqueue({frame_text(frame), std::nullopt});
    return;
  }
  // The same text as the whole frame written at once, its keys in order: the
  // payload goes after "event", the only key before it.
  std::string rest = frame_text(frame);
  // For the name "chat" this is 9 + 6 + 1 = 16, the length of {"event":"chat", with its comma. The
  // payload key is put in at that point, and the tail gets a comma of its own before "seq" or
  // "type". The count relies on frame_text() writing compact JSON with sorted keys.
  const std::size_t head = std::string_view(R"({"event":)").size() + frame_text(event.name).size() + 1;
  Outgoing out{rest.substr(0, head) + R"("payload":)", std::nullopt};
  out.payload = event.payload_text;
  out.tail = "," + rest.substr(head);
  enqueue(std::move(out));
}

namespace {

// One unmasked, final text frame (the server's side), as it goes on the wire.
void append_text_frame(std::string& out, std::string_view payload) {
  out += static_cast<char>(0x81);
  const std::size_t n = payload.size();
  // The length takes its shortest form, high byte first: 125 is one byte, 300 is 126, 0x01, 0x2C,
  // and 70000 is 127 followed by eight bytes. The mask bit stays clear.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xff);
  }
  out += payload;
}

}  // namespace

void WsSession::deliver_pieces(std::shared_ptr<const FloodBatch> batch) {
  net::post(ws_.get_executor(), [self = shared_from_this(), batch = std::move(batch)] {
    if (!self->authenticated_ || self->closing_ || self->finished_) return;
    // The text around a piece is the same for the whole batch, so it is built once. The two ids
    // are dumped as JSON strings for escaping, while a piece goes in as it is and must already be
    // a JSON value.
    const std::string head = fmt::format(
        R"({{"type":"event","event":"chat","payload":{{"runId":{},"sessionKey":{},"state":"delta","message":{{"role":"assistant","content":[{{"type":"text","text":)",
        json(batch->run_id).dump(), json(batch->session_key).dump());
    const std::string tail = fmt::format(R"(}}],"model":"standin-1","timestamp":{}}}}},"seq":)", batch->timestamp);
    std::string frames;
    std::string payload;
    for (const std::string& piece : batch->pieces_json) {
      // Shares seq_ with deliver_now(), so the next ordinary event continues after the last piece.
      payload.assign(head).append(piece).append(tail).append(std::to_string(++self->seq_)).append("}");
      append_text_frame(frames, payload);
    }
    self->hub_.frames().add({{"kind", "event-batch"}, {"conn", self->id_}, {"event", "chat"}, {"state", "delta"},
                             {"runId", batch->run_id}, {"count", batch->pieces_json.size()}});
    self->flood_bytes_ += frames.size();
    self->enqueue({std::move(frames), std::nullopt, true});
  });
}

void WsSession::close(int code, std::string reason) {
  net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
    // A close frame has room for 123 bytes of reason, so a longer text is cut.
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason.substr(0, 120));
    self->enqueue({std::string(), why});
  });
}

void WsSession::enqueue(Outgoing out) {
  if (closing_ || finished_) return;
  // Set on queueing, not on sending: entries already queued still go out, and what comes later is
  // dropped, which makes the close the last entry.
  if (out.close) closing_ = true;
  queue_.push_back(std::move(out));
  if (!writing_) write_next();
}

void WsSession::write_next() {
  if (queue_.empty() || finished_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  auto self = shared_from_this();
  // The entry stays in the queue during its write, because the buffers point into it; wrote()
  // removes it. A push_back() on the deque meanwhile leaves this reference valid.
  Outgoing& next = queue_.front();
  if (next.close) {
    hub_.frames().add({{"kind", "server-close"}, {"conn", id_}, {"code", next.close->code},
                       {"reason", std::string(next.close->reason.c_str())}});
    // finish() is not called from here but from on_read(), when the pending read ends with an
    // error.
    ws_.async_close(*next.close, [self](beast::error_code) {
      self->queue_.clear();
      self->writing_ = false;
    });
    return;
  }
  const auto done = [self](beast::error_code ec, std::size_t) { self->wrote(ec); };
  if (next.frames) {
    // These bytes already carry frame headers, so they go to the layer below ws_, which would add
    // its own.
    net::async_write(ws_.next_layer(), net::buffer(next.text), done);
    return;
  }
  ws_.text(true);
  if (next.payload) {
    const std::array<net::const_buffer, 3> parts{net::buffer(next.text), net::buffer(*next.payload), net::buffer(next.tail)};
    ws_.async_write(parts, done);
    return;
  }
  ws_.async_write(net::buffer(next.text), done);
}

void WsSession::wrote(beast::error_code ec) {
  if (queue_.front().frames) flood_bytes_ -= queue_.front().text.size();
  if (ec) {
    // Nothing queued goes out any more: a flood waiting for it goes on.
    queue_.clear();
    // Batches behind the failed one are dropped too, so the count goes to zero rather than down by
    // one size.
    flood_bytes_ = 0;
    writing_ = false;
    return;
  }
  queue_.pop_front();
  write_next();
}

// The guard makes the close logged and the hub told once. Cancelled timers run their handlers with
// an error, on which they send nothing. The read handler that leads here still holds the session,
// so it outlives detach().
void WsSession::finish(int code, const std::string& reason) {
  if (finished_) return;
  finished_ = true;
  challenge_timer_.cancel();
  connect_timer_.cancel();
  hub_.frames().add({{"kind", "close"}, {"conn", id_}, {"code", code}, {"reason", reason}});
  hub_.log().line("ws", fmt::format("closed conn={} code={}", id_, code));
  hub_.detach(id_);
}

}  // namespace tidewell_standin
