#pragma once
// One WebSocket connection of the stand-in gateway. All of its I/O runs on
// its own strand: one read at a time and a queue of outgoing frames written
// one after another. Other threads (runs, broadcasts, control calls) only post
// to that strand, so the socket is never written from two threads.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "http_internal.hpp"
#include "ws_events.hpp"

namespace tidewell_standin {

class WsHub;
struct MethodResult;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // `socket` must already be bound to a strand of the hub's io_context.
  WsSession(tcp::socket&& socket, WsHub& hub, std::string id);

  const std::string& id() const { return id_; }
  // Completes the upgrade for the request the HTTP side read.
  void start(Request request);
  // All three may be called from any thread.
  void deliver(WsEvent event);
  void close(int code, std::string reason);
  // Many text deltas of one run as "chat" events, numbered like any other,
  // written together (a flood: a write a delta would be the writer's limit).
  void deliver_pieces(std::shared_ptr<const FloodBatch> batch);
  // Bytes of such batches not written yet.
  std::size_t pending_flood_bytes() const { return flood_bytes_.load(); }

 private:
  struct Outgoing {
    std::string text;
    std::optional<boost::beast::websocket::close_reason> close;
    bool frames = false;  // `text` holds whole WebSocket frames, written as they are
    // An event's payload, shared by every connection, and what follows it:
    // the message is `text`, the payload and `tail`, written without a copy.
    std::shared_ptr<const std::string> payload;
    std::string tail;
  };

  void on_accept(boost::beast::error_code ec);
  void send_challenge();
  void read_next();
  void on_read(boost::beast::error_code ec);
  void on_frame(const std::string& text);
  void on_connect(const std::string& request_id, const nlohmann::json& params);
  void answer_connect(const std::string& request_id, const nlohmann::json& params);
  void on_method(const std::string& request_id, const std::string& method, const nlohmann::json& params);
  void respond(const std::string& request_id, const MethodResult& result);
  void deliver_now(const WsEvent& event);
  void enqueue(Outgoing out);
  void write_next();
  // A write of the queue's first entry ended.
  void wrote(boost::beast::error_code ec);
  void finish(int code, const std::string& reason);

  WsHub& hub_;
  std::string id_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer challenge_timer_;
  boost::asio::steady_timer connect_timer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool closing_ = false;   // a close frame is queued or sent: nothing more goes out
  bool finished_ = false;
  bool authenticated_ = false;
  bool connect_pending_ = false;
  std::int64_t seq_ = 0;
  std::atomic<std::size_t> flood_bytes_{0};
  std::optional<std::string> challenge_nonce_;
};

}  // namespace tidewell_standin
