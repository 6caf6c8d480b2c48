// One relay: the device's connection (we are the server) and a connection
// of our own to the gateway (we are the client), both on one strand. Each
// direction reads a message, hands it to the other connection's outbox and
// reads the next only when it went out, so nothing queues up in the relay.
// Pings and pongs the layer reports are passed on through the same outboxes.
#include "proxy/ws_relay.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/log.hpp"
#include "core/runtime_asio.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using WsStream = websocket::stream<tcp::socket>;

constexpr std::string_view kService = "proxy";
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// A read failure is reported with a fixed text, whatever the layer said.
constexpr std::string_view kClientLost =
    "WebSocket protocol error: Connection reset without closing handshake";
constexpr std::string_view kGatewayLost = "gateway connection lost";

enum class Direction { client_to_gateway, gateway_to_client };

struct Outgoing {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;
  websocket::close_reason reason;
  // Runs once the message went out (not after a failed write).
  std::function<void()> sent;
};

// One connection with what waits to go out on it, written one at a time.
struct Side {
  explicit Side(tcp::socket socket) : ws(std::move(socket)) {}
  WsStream ws;
  beast::flat_buffer buffer;
  std::deque<Outgoing> outbox;
  std::optional<Outgoing> current;
};

// The socket, moved onto the strand so that all of a relay's work is serial.
tcp::socket on_strand(tcp::socket socket, const Strand& strand) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return tcp::socket(strand);
  const int fd = socket.release(ec);
  if (ec) return tcp::socket(strand);
  return tcp::socket(strand, local.protocol(), fd);
}

class Relay final : public RelayHandle, public std::enable_shared_from_this<Relay> {
 public:
  Relay(tcp::socket socket, std::uint16_t gateway_port)
      : strand_(asio::make_strand(io_context())),
        client_(on_strand(std::move(socket), strand_)),
        gateway_(tcp::socket(strand_)),
        gateway_port_(gateway_port) {
    client_.ws.read_message_max(kMessageLimit);
    gateway_.ws.read_message_max(kMessageLimit);
  }

  void start(std::shared_ptr<http::request<http::string_body>> request,
             std::function<void(http::response<http::string_body>&)> decorate) {
    asio::post(strand_, [self = shared_from_this(), request, decorate = std::move(decorate)]() mutable {
      self->accept(request, std::move(decorate));
    });
  }

  void close() override {
    asio::post(strand_, [self = shared_from_this()] {
      if (!self->ended_) self->end(Direction::client_to_gateway, std::nullopt);
    });
  }

 private:
  void accept(const std::shared_ptr<http::request<http::string_body>>& request,
              std::function<void(http::response<http::string_body>&)> decorate) {
    if (ended_) return;
    if (decorate) client_.ws.set_option(websocket::stream_base::decorator(std::move(decorate)));
    client_.ws.async_accept(*request, asio::bind_executor(
        strand_, [self = shared_from_this(), request](beast::error_code ec) {
          // A device gone before the switch leaves nothing to relay or log.
          if (!ec && !self->ended_) self->connect();
        }));
  }

  std::string gateway_url() const { return fmt::format("ws://127.0.0.1:{}", gateway_port_); }

  void connect() {
    log_info(kService, fmt::format("ws_proxy: connecting to gateway at {}", gateway_url()));
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), gateway_port_);
    if (const beast::error_code ec = open_socket(gateway_.ws.next_layer(), endpoint.protocol())) {
      return fail_connect(ec);
    }
    gateway_.ws.next_layer().async_connect(
        endpoint, asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec) {
          if (self->ended_) return;
          if (ec) return self->fail_connect(ec);
          self->handshake();
        }));
  }

  // Exactly these headers, in this order: the gateway sees a local client
  // of its own origin and nothing of the device's request.
  void handshake() {
    const std::string host = fmt::format("127.0.0.1:{}", gateway_port_);
    gateway_.ws.set_option(websocket::stream_base::decorator(
        [host, origin = fmt::format("http://127.0.0.1:{}", gateway_port_)](websocket::request_type& req) {
          const std::string key(req[http::field::sec_websocket_key]);
          req.clear();
          req.set(http::field::host, host);
          req.set(http::field::connection, "Upgrade");
          req.set(http::field::upgrade, "websocket");
          req.set(http::field::sec_websocket_version, "13");
          req.set(http::field::sec_websocket_key, key);
          req.set(http::field::origin, origin);
        }));
    gateway_.ws.async_handshake(host, "/", asio::bind_executor(
        strand_, [self = shared_from_this()](beast::error_code ec) {
          if (self->ended_) return;
          if (ec) return self->fail_connect(ec);
          self->relay();
        }));
  }

  void fail_connect(beast::error_code ec) {
    log_error(kService, fmt::format("ws_proxy: failed to connect to gateway: {}", ec.message()));
    ended_ = true;
    close_sockets();
  }

  void relay() {
    watch_control(Direction::client_to_gateway);
    watch_control(Direction::gateway_to_client);
    read_next(Direction::client_to_gateway);
    read_next(Direction::gateway_to_client);
  }

  Side& source(Direction d) { return d == Direction::client_to_gateway ? client_ : gateway_; }
  Side& destination(Direction d) { return d == Direction::client_to_gateway ? gateway_ : client_; }

  // The layer answers pings itself; the relay passes pings and pongs on.
  void watch_control(Direction d) {
    source(d).ws.control_callback([this, d](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close || ended_) return;
      Outgoing out;
      out.kind = kind == websocket::frame_type::ping ? Outgoing::Kind::ping : Outgoing::Kind::pong;
      out.data = std::string(payload);
      send(d, std::move(out));
    });
  }

  void read_next(Direction d) {
    Side& from = source(d);
    from.ws.async_read(from.buffer, asio::bind_executor(
        strand_, [self = shared_from_this(), d](beast::error_code ec, std::size_t) {
          if (!self->ended_) self->on_read(d, ec);
        }));
  }

  void on_read(Direction d, beast::error_code ec) {
    Side& from = source(d);
    auto self = shared_from_this();
    if (!ec) {
      Outgoing out;
      out.kind = from.ws.got_text() ? Outgoing::Kind::text : Outgoing::Kind::binary;
      out.data = beast::buffers_to_string(from.buffer.data());
      from.buffer.consume(from.buffer.size());
      out.sent = [self, d] { self->read_next(d); };
      send(d, std::move(out));
      return;
    }
    if (ec == websocket::error::closed) {
      // The close handshake is done on this side: pass its code and reason
      // on, and this direction is over.
      Outgoing out;
      out.kind = Outgoing::Kind::close;
      out.reason = from.ws.reason();
      out.sent = [self, d] { self->end(d, std::nullopt); };
      send(d, std::move(out));
      return;
    }
    end(d, std::string(d == Direction::client_to_gateway ? kClientLost : kGatewayLost));
  }

  void send(Direction d, Outgoing out) {
    destination(d).outbox.push_back(std::move(out));
    pump(d);
  }

  void pump(Direction d) {
    Side& to = destination(d);
    if (ended_ || to.current || to.outbox.empty()) return;
    to.current = std::move(to.outbox.front());
    to.outbox.pop_front();
    auto done = asio::bind_executor(strand_, [self = shared_from_this(), d](beast::error_code ec) {
      self->on_sent(d, ec);
    });
    Outgoing& out = *to.current;
    switch (out.kind) {
      case Outgoing::Kind::text:
      case Outgoing::Kind::binary:
        to.ws.text(out.kind == Outgoing::Kind::text);
        to.ws.async_write(asio::buffer(out.data), [done](beast::error_code ec, std::size_t) mutable {
          done(ec);
        });
        return;
      case Outgoing::Kind::ping:
        to.ws.async_ping(websocket::ping_data(out.data.data(), out.data.size()), done);
        return;
      case Outgoing::Kind::pong:
        to.ws.async_pong(websocket::ping_data(out.data.data(), out.data.size()), done);
        return;
      case Outgoing::Kind::close:
        to.ws.async_close(out.reason, done);
        return;
    }
  }

  void on_sent(Direction d, beast::error_code ec) {
    Side& to = destination(d);
    Outgoing out = std::move(*to.current);
    to.current.reset();
    if (ended_) return;
    // A destination that has already closed cannot fail to close.
    if (ec && out.kind != Outgoing::Kind::close) return end(d, ec.message());
    if (out.sent) out.sent();
    pump(d);
  }

  void end(Direction d, const std::optional<std::string>& error) {
    if (ended_) return;
    ended_ = true;
    if (error) {
      const char* name = d == Direction::client_to_gateway ? "client->gateway" : "gateway->client";
      log_info(kService, fmt::format("ws_proxy: {} stream ended: {}", name, *error));
    }
    log_info(kService, "ws_proxy: connection closed");
    close_sockets();
  }

  // Both TCP connections end here, without a close message of our own.
  void close_sockets() {
    boost::system::error_code ignored;
    client_.ws.next_layer().close(ignored);
    gateway_.ws.next_layer().close(ignored);
  }

  Strand strand_;
  Side client_;
  Side gateway_;
  const std::uint16_t gateway_port_;
  bool ended_ = false;
};

}  // namespace

void start_ws_relay(tcp::socket socket, http::request<http::string_body> request,
                    std::shared_ptr<ProxyRouterState> router,
                    std::function<void(http::response<http::string_body>&)> decorate) {
  auto relay = std::make_shared<Relay>(std::move(socket), router->gateway_port);
  router->add_relay(relay);
  relay->start(std::make_shared<http::request<http::string_body>>(std::move(request)),
               std::move(decorate));
}

}  // namespace mossling
