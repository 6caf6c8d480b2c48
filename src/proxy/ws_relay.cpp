// One relay: the device's connection (we are the server) and a connection
// of our own to the gateway (we are the client), both on the device's lane. Each
// direction reads a message, writes it to the other connection straight
// from its read buffer and reads the next only when it went out, so a slow
// peer slows the direction that writes to it and nothing queues up in the
// relay. Pings and pongs the layer reports wait in the same outbox, at most
// one of each: a newer one takes the place of one not yet sent, as the
// protocol allows, so a flood of them costs no memory.
#include "proxy/ws_relay.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using WsStream = websocket::stream<tcp::socket>;

constexpr std::string_view kService = "proxy";
constexpr std::size_t kMessageLimit = 64 * 1024 * 1024;
// A read failure is reported with a fixed text, whatever the layer said.
constexpr std::string_view kClientLost =
    "WebSocket protocol error: Connection reset without closing handshake";
constexpr std::string_view kGatewayLost = "gateway connection lost";

enum class Direction { client_to_gateway, gateway_to_client };

// One connection, with what waits to go out on it. The message waiting is
// the one read from the other side, still in that side's buffer.
struct Side {
  explicit Side(tcp::socket socket) : ws(std::move(socket)) {}
  WsStream ws;
  beast::flat_buffer buffer;
  bool close_received = false;  // its peer's close message arrived
  bool writing = false;
  bool message_waiting = false;
  bool message_is_text = false;
  std::optional<std::string> ping;
  std::optional<std::string> pong;
  std::optional<websocket::close_reason> close;
  bool close_sent = false;
};

enum class Sent { message, control, close };

class Relay final : public RelayHandle, public std::enable_shared_from_this<Relay> {
 public:
  Relay(tcp::socket socket, std::uint16_t gateway_port, std::shared_ptr<void> slot)
      : executor_(socket.get_executor()),
        client_(std::move(socket)),
        gateway_(tcp::socket(executor_)),
        gateway_port_(gateway_port),
        slot_(std::move(slot)) {
    client_.ws.read_message_max(kMessageLimit);
    gateway_.ws.read_message_max(kMessageLimit);
  }

  void start(std::shared_ptr<http::request<http::string_body>> request,
             std::function<void(http::response<http::string_body>&)> decorate) {
    asio::post(executor_, [self = shared_from_this(), request, decorate = std::move(decorate)]() mutable {
      self->accept(request, std::move(decorate));
    });
  }

  void close() override {
    asio::post(executor_, [self = shared_from_this()] {
      if (!self->ended_) self->end(Direction::client_to_gateway, std::nullopt);
    });
  }

 private:
  void accept(const std::shared_ptr<http::request<http::string_body>>& request,
              std::function<void(http::response<http::string_body>&)> decorate) {
    if (ended_) return;
    if (decorate) client_.ws.set_option(websocket::stream_base::decorator(std::move(decorate)));
    client_.ws.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
      // A device gone before the switch leaves nothing to relay or log.
      if (!ec && !self->ended_) self->connect();
    });
  }

  std::string gateway_url() const { return fmt::format("ws://127.0.0.1:{}", gateway_port_); }

  void connect() {
    log_info(kService, fmt::format("ws_proxy: connecting to gateway at {}", gateway_url()));
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), gateway_port_);
    if (const beast::error_code ec = open_socket(gateway_.ws.next_layer(), endpoint.protocol())) {
      return fail_connect(ec);
    }
    gateway_.ws.next_layer().async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->fail_connect(ec);
      // Messages go out as they come, never held back to join the next.
      beast::error_code ignored;
      self->gateway_.ws.next_layer().set_option(tcp::no_delay(true), ignored);
      self->handshake();
    });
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
    gateway_.ws.async_handshake(host, "/", [self = shared_from_this()](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->fail_connect(ec);
      self->relay();
    });
  }

  void fail_connect(beast::error_code ec) {
    log_error(kService, fmt::format("ws_proxy: failed to connect to gateway: {}", ec.message()));
    ended_ = true;
    close_sockets();
  }

  void relay() {
    // A close handshake, and the wait for the peer to end its connection
    // after it, is given a limited time: a peer that never answers a close
    // must not hold the relay open.
    const websocket::stream_base::timeout limits{timing().relay_close_wait, websocket::stream_base::none(),
                                                 false};
    client_.ws.set_option(limits);
    gateway_.ws.set_option(limits);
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
      if (ended_) return;
      if (kind == websocket::frame_type::close) {
        source(d).close_received = true;
        return;
      }
      Side& to = destination(d);
      (kind == websocket::frame_type::ping ? to.ping : to.pong) = std::string(payload);
      pump(d);
    });
  }

  void read_next(Direction d) {
    Side& from = source(d);
    from.ws.async_read(from.buffer, [self = shared_from_this(), d](beast::error_code ec, std::size_t) {
      if (!self->ended_) self->on_read(d, ec);
    });
  }

  void on_read(Direction d, beast::error_code ec) {
    Side& from = source(d);
    Side& to = destination(d);
    if (!ec) {
      to.message_waiting = true;
      to.message_is_text = from.ws.got_text();
      return pump(d);
    }
    // The close handshake is done on this side (or its peer sent its close
    // and then failed to end the connection in time): pass its code and
    // reason on, and this direction is over.
    if (ec == websocket::error::closed || from.close_received) {
      to.close = from.ws.reason();
      return pump(d);
    }
    // We passed a close on to this side and are waiting for its answer: the
    // read ends with that wait, which ends the relay.
    if (from.close_sent) return;
    end(d, std::string(d == Direction::client_to_gateway ? kClientLost : kGatewayLost));
  }

  // Writes what waits on the direction's destination, one thing at a time:
  // the message, then a ping, then a pong, and the close last.
  void pump(Direction d) {
    Side& to = destination(d);
    if (ended_ || to.writing || to.close_sent) return;
    auto done = [self = shared_from_this(), d](Sent what) {
      return [self, d, what](beast::error_code ec, auto&&...) { self->on_sent(d, what, ec); };
    };
    if (to.message_waiting) {
      to.message_waiting = false;
      to.writing = true;
      to.ws.text(to.message_is_text);
      to.ws.async_write(source(d).buffer.data(), done(Sent::message));
    } else if (to.ping) {
      to.writing = true;
      to.ws.async_ping(websocket::ping_data(to.ping->data(), to.ping->size()), done(Sent::control));
      to.ping.reset();
    } else if (to.pong) {
      to.writing = true;
      to.ws.async_pong(websocket::ping_data(to.pong->data(), to.pong->size()), done(Sent::control));
      to.pong.reset();
    } else if (to.close) {
      to.writing = true;
      to.close_sent = true;
      to.ws.async_close(*to.close, done(Sent::close));
    }
  }

  void on_sent(Direction d, Sent what, beast::error_code ec) {
    Side& to = destination(d);
    to.writing = false;
    if (ended_) return;
    // A destination that has already closed, or did not answer the close in
    // time, cannot fail to close.
    if (what == Sent::close) return end(d, std::nullopt);
    if (ec) return end(d, ec.message());
    if (what == Sent::message) {
      Side& from = source(d);
      from.buffer.consume(from.buffer.size());
      read_next(d);
    }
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

  asio::any_io_executor executor_;
  Side client_;
  Side gateway_;
  const std::uint16_t gateway_port_;
  std::shared_ptr<void> slot_;
  bool ended_ = false;
};

}  // namespace

void start_ws_relay(tcp::socket socket, http::request<http::string_body> request,
                    std::shared_ptr<ProxyRouterState> router,
                    std::function<void(http::response<http::string_body>&)> decorate,
                    std::shared_ptr<void> slot) {
  auto relay = std::make_shared<Relay>(std::move(socket), router->gateway_port, std::move(slot));
  router->add_relay(relay);
  relay->start(std::make_shared<http::request<http::string_body>>(std::move(request)),
               std::move(decorate));
}

}  // namespace mossling
