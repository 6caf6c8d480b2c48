// POST /v1/responses: the switch, the credential check, the injected failures
// and the streamed reply.
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "files.hpp"
#include "flood.hpp"
#include "gateway_log.hpp"
#include "gateway_settings.hpp"
#include "http_internal.hpp"
#include "knobs.hpp"
#include "recording.hpp"
#include "reply_engine.hpp"
#include "session_store.hpp"

namespace tidewell_standin {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

void sleep_ms(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string header(const Request& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string() : std::string(it->value());
}

std::string header(const Request& req, std::string_view name) {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  return it == req.end() ? std::string() : std::string(it->value());
}

// "ok", "wrong", "missing" or "not-required".
std::string check_auth(const Request& req, const GatewaySettings& s) {
  if (!s.secret) return "not-required";
  if (req.find(http::field::authorization) == req.end()) return "missing";
  return same_secret(header(req, http::field::authorization), "Bearer " + *s.secret) ? "ok" : "wrong";
}

void record_request(const Request& req, const std::string& auth) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& f : req) {
    std::string name(f.name_string());
    std::string value = f.name() == http::field::authorization ? "<redacted>" : std::string(f.value());
    if (headers.contains(name)) value = headers[name].get<std::string>() + ", " + value;
    headers[name] = value;
  }
  record_json_line({{"http",
                     {{"method", std::string(req.method_string())},
                      {"target", std::string(req.target())},
                      {"headers", headers},
                      {"auth", auth},
                      {"body", req.body()}}}});
}

// Writes the body as HTTP chunks; with TIDEWELL_FAKE_CHUNK_BYTES=n every chunk
// is exactly n bytes (cut anywhere: inside lines, inside characters), the rest
// carried into the next event. Carried bytes go out before any pause.
class ChunkWriter {
 public:
  explicit ChunkWriter(tcp::socket& sock)
      : sock_(sock),
        size_(static_cast<size_t>(std::max<long long>(0, knob_int("TIDEWELL_FAKE_CHUNK_BYTES", 0)))),
        gap_ms_(knob_int("TIDEWELL_FAKE_CHUNK_DELAY_MS", 1)) {}

  // `ends_reply`: these bytes end the reply (response.completed), and once
  // they have gone out the reply counts as sent (see reply_sent).
  bool put(std::string_view bytes, bool ends_reply = false) {
    if (ends_reply) reply_end_ = queued_ + bytes.size();
    queued_ += bytes.size();
    if (size_ == 0) return chunk(bytes);
    pending_ += bytes;
    while (pending_.size() >= size_) {
      if (!chunk(std::string_view(pending_).substr(0, size_))) return false;
      pending_.erase(0, size_);
      sleep_ms(gap_ms_);
    }
    return true;
  }

  bool flush() {
    if (pending_.empty()) return true;
    bool ok = chunk(pending_);
    pending_.clear();
    return ok;
  }

  bool finish() {
    if (!flush()) return false;
    beast::error_code ec;
    net::write(sock_, http::make_chunk_last(), ec);
    return !ec;
  }

  // Whether the reply's last event went out. A client may close as soon as it
  // has read it (the backend does, at response.completed), so what follows
  // ("[DONE]", the closing chunk) can find it gone: the reply was sent all
  // the same, and its turn is recorded as a gateway records a run that ended.
  bool reply_sent() const { return written_ >= reply_end_; }

  // Announces a chunk of `next`'s size, sends half of it, then resets the
  // connection: the reader fails in the middle of a chunk.
  void abort_mid_chunk(std::string_view next) {
    flush();
    std::string partial = fmt::format("{:x}\r\n", next.size());
    partial += next.substr(0, next.size() / 2);
    beast::error_code ec;
    net::write(sock_, net::buffer(partial), ec);
    sock_.set_option(net::socket_base::linger(true, 0), ec);
    sock_.close(ec);
  }

 private:
  bool chunk(std::string_view bytes) {
    if (bytes.empty()) return true;
    // The write that ends the reply first looks whether the client already
    // left: the first write after a close still succeeds, and a reply
    // abandoned before its end is not recorded.
    if (written_ < reply_end_ && written_ + bytes.size() >= reply_end_ && peer_left()) return false;
    beast::error_code ec;
    net::write(sock_, http::make_chunk(net::buffer(bytes.data(), bytes.size())), ec);
    if (!ec) written_ += bytes.size();
    return !ec;
  }

  // Whether the client closed its end (or reset the connection).
  bool peer_left() {
    char byte = 0;
    const ssize_t n = ::recv(sock_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  tcp::socket& sock_;
  size_t size_;
  long long gap_ms_;
  std::string pending_;
  // Bytes given to put, bytes written, and where the reply's last event ends.
  size_t queued_ = 0;
  size_t written_ = 0;
  size_t reply_end_ = std::numeric_limits<size_t>::max();
};

bool write_stream_header(tcp::socket& sock, const Request& req) {
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::server, "tidewell-standin");
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.keep_alive(false);
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  beast::error_code ec;
  http::write_header(sock, sr, ec);
  return !ec;
}

enum class StreamEnd { kCompleted, kFailed, kAborted, kPeerGone };

// How a reply ends when a write to its client fails: completed if its last
// event had gone out (see ChunkWriter::reply_sent), else abandoned.
StreamEnd cut_off(const ChunkWriter& w) { return w.reply_sent() ? StreamEnd::kCompleted : StreamEnd::kPeerGone; }

StreamEnd stream_events(tcp::socket& sock, const std::vector<SseEvent>& events) {
  ChunkWriter w(sock);
  auto abort_after = knob_int("TIDEWELL_FAKE_ABORT_AFTER_DELTAS", -1);
  auto delay = knob_int("TIDEWELL_FAKE_DELTA_DELAY_MS", 0);
  auto stall = knob_int("TIDEWELL_FAKE_STALL_MS", 0);
  long long sent = 0;
  bool failed = false;
  for (const auto& e : events) {
    if (abort_after >= 0 && sent >= abort_after && e.kind != SseKind::kPreamble) {
      w.abort_mid_chunk(e.bytes);
      return StreamEnd::kAborted;
    }
    if (!w.put(e.bytes, e.kind == SseKind::kCompleted)) return cut_off(w);
    failed = failed || e.kind == SseKind::kFailed;
    if (e.kind != SseKind::kDelta) continue;
    ++sent;
    long long pause = (sent == 1 ? stall : 0) + delay;
    if (pause > 0) {
      if (!w.flush()) return StreamEnd::kPeerGone;
      sleep_ms(pause);
    }
    if (knob("TIDEWELL_FAKE_HOLD_AFTER_DELTAS")) {
      if (!w.flush()) return StreamEnd::kPeerGone;
      hold_after_delta(static_cast<std::size_t>(sent));
    }
  }
  if (!w.finish()) return cut_off(w);
  return failed ? StreamEnd::kFailed : StreamEnd::kCompleted;
}

bool stream_script(tcp::socket& sock, const Request& req, const std::string& file, HttpContext& ctx) {
  auto bytes = read_text(file);
  if (!bytes) {
    ctx.log.line("http", fmt::format("SSE script unreadable: {}", bytes.error()));
    return send_simple(sock, req, http::status::internal_server_error, bytes.error(), "text/plain", false);
  }
  if (!write_stream_header(sock, req)) return false;
  ChunkWriter w(sock);
  if (w.put(*bytes)) w.finish();
  return false;
}

std::atomic<unsigned> g_response_counter{0};

}  // namespace

namespace {

void log_status(HttpContext& ctx, int code) { ctx.log.line("http", fmt::format("POST /v1/responses {}", code)); }

// The switch, the credential and an injected status, in that order; answers
// whether the request was turned away (then `keep` tells about the connection).
bool turned_away(tcp::socket& sock, const Request& req, HttpContext& ctx, bool& keep) {
  GatewaySettings settings = read_gateway_settings(ctx.home);
  std::string auth = check_auth(req, settings);
  record_request(req, auth);
  keep = req.keep_alive();
  if (req.method() != http::verb::post || !settings.responses_enabled) {
    log_status(ctx, 405);
    keep = send_simple(sock, req, http::status::method_not_allowed,
                       R"({"error":{"message":"Method Not Allowed","type":"method_not_allowed"}})",
                       "application/json", keep);
    return true;
  }
  if (auth == "missing" || auth == "wrong") {
    log_status(ctx, 401);
    keep = send_simple(sock, req, http::status::unauthorized,
                       R"({"error":{"message":"Unauthorized","type":"unauthorized"}})", "application/json", keep);
    return true;
  }
  if (auto code = knob_int("TIDEWELL_FAKE_HTTP_STATUS", 0); code > 0) {
    log_status(ctx, static_cast<int>(code));
    auto body = knob("TIDEWELL_FAKE_HTTP_BODY");
    keep = send_simple(sock, req, http::int_to_status(static_cast<unsigned>(code)),
                       body ? unescape_knob(*body) : R"({"error":{"message":"Injected failure","type":"server_error"}})",
                       body ? "text/plain; charset=utf-8" : "application/json", keep);
    return true;
  }
  return false;
}

const char* end_word(StreamEnd end) {
  switch (end) {
    case StreamEnd::kCompleted: return "completed";
    case StreamEnd::kFailed: return "failed";
    case StreamEnd::kAborted: return "aborted";
    case StreamEnd::kPeerGone: return "client-gone";
  }
  return "?";
}

// A flood: the response's own events around deltas made as they go out,
// written in chunks of up to 64 KiB (a chunk a delta would be the writer's
// limit, not the reader's).
StreamEnd stream_flood(tcp::socket& sock, const ReplyPlan& plan, const Flood& flood, std::string_view resp_id,
                       std::string_view item_id, HttpContext& ctx) {
  ReplyPlan frame = plan;
  frame.deltas.clear();
  frame.text = flood_text(plan, flood);
  const std::vector<SseEvent> around = build_sse_events(frame, resp_id, item_id);
  ChunkWriter w(sock);
  for (const SseEvent& e : around) {
    if (e.kind == SseKind::kPreamble && !w.put(e.bytes)) return StreamEnd::kPeerGone;
  }
  // Each piece's event made once.
  std::vector<std::string> events;
  for (const std::string& piece : plan.deltas) events.push_back(sse_delta_event(item_id, piece));
  std::string pending;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t sent = pace_flood(
      flood,
      [&](std::size_t i) {
        pending += events[i % events.size()];
        if (pending.size() < 64 * 1024) return true;
        const bool ok = w.put(pending);
        pending.clear();
        return ok;
      },
      [&] {
        const bool ok = w.put(pending);
        pending.clear();
        return ok;
      });
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ctx.log.line("agent", fmt::format("flood sent {} deltas in {} ms", sent, ms.count()));
  if (sent < flood.deltas) return StreamEnd::kPeerGone;
  for (const SseEvent& e : around) {
    if (e.kind != SseKind::kPreamble && !w.put(e.bytes, e.kind == SseKind::kCompleted)) return cut_off(w);
  }
  return w.finish() ? StreamEnd::kCompleted : cut_off(w);
}

StreamEnd send_reply(tcp::socket& sock, const Request& req, const ReplyPlan& plan, bool stream, HttpContext& ctx) {
  unsigned n = ++g_response_counter;
  std::string resp_id = fmt::format("resp_{}", n), item_id = fmt::format("msg_{}", n);
  if (stream) {
    if (!write_stream_header(sock, req)) return StreamEnd::kPeerGone;
    if (std::optional<Flood> flood = flood_knobs(); flood && !plan.deltas.empty() && !plan.fail_message)
      return stream_flood(sock, plan, *flood, resp_id, item_id, ctx);
    return stream_events(sock, build_sse_events(plan, resp_id, item_id));
  }
  if (!send_simple(sock, req, http::status::ok, build_response_json(plan, resp_id, item_id), "application/json", false)) {
    return StreamEnd::kPeerGone;
  }
  return plan.fail_message ? StreamEnd::kFailed : StreamEnd::kCompleted;
}

}  // namespace

bool serve_responses(tcp::socket& sock, const Request& req, HttpContext& ctx) {
  bool keep = false;
  if (turned_away(sock, req, ctx, keep)) return keep;
  mossling::Result<nlohmann::json> parsed = mossling::parse_json(req.body());
  nlohmann::json doc = parsed ? std::move(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!doc.is_object() || !doc.contains("input") || !doc["input"].is_string()) {
    log_status(ctx, 400);
    return send_simple(sock, req, http::status::bad_request,
                       R"({"error":{"message":"Request body must be a JSON object with a string \"input\"","type":"invalid_request_error"}})",
                       "application/json", req.keep_alive());
  }
  std::string input = doc["input"].get<std::string>();
  std::string session_key = header(req, "x-tidewell-session-key");
  if (session_key.empty()) session_key = std::string(kMainSessionKey);
  bool stream = doc.contains("stream") && doc["stream"].is_boolean() && doc["stream"].get<bool>();

  sleep_ms(knob_int("TIDEWELL_FAKE_RESPONSE_DELAY_MS", 0));
  log_status(ctx, 200);
  ctx.log.line("agent", fmt::format("run start session={} input_len={}", session_key, input.size()));
  if (auto script = knob("TIDEWELL_FAKE_SSE_SCRIPT")) return stream_script(sock, req, *script, ctx);

  ReplyPlan plan = plan_reply(input);
  StreamEnd end = send_reply(sock, req, plan, stream, ctx);
  ctx.log.line("agent", fmt::format("run end session={} result={}", session_key, end_word(end)));
  if (end == StreamEnd::kCompleted) {
    std::optional<Flood> flood = stream ? flood_knobs() : std::nullopt;
    if (flood && !plan.deltas.empty() && !plan.fail_message) plan.text = flood_text(plan, *flood);
    auto r = record_chat_turn(state_dir(ctx.home), {session_key, input, plan.text, plan.usage, "webchat"});
    if (!r) ctx.log.line("sessions", fmt::format("failed to record turn: {}", r.error()));
  }
  return false;
}

}  // namespace tidewell_standin
