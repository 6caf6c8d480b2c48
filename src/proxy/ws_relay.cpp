// One relay: the device's connection (we are the server) and a connection
// of our own to the gateway (we are the client). The handshakes run on the
// device's lane, written and read by hand so that each side sees exactly
// the headers we mean and nothing that follows a handshake is lost (what
// the device sent with its upgrade request, what the gateway sent with its
// answer); the
// relaying itself is ws_splice's. The handshakes together have a time
// limit: a device that does not take its 101, or a gateway that accepts
// the connection and never answers, would otherwise hold the connection
// for as long as they like.
#include "proxy/ws_relay.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "proxy/relay_loop.hpp"
#include "proxy/ws_splice.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

constexpr std::string_view kService = "proxy";

// The gateway's answer to our handshake, and what came right after it,
// within this much.
constexpr std::size_t kHandshakeLimit = 16 * 1024;

// Until both handshakes are done the relay lives on the device's lane; then
// the two sockets move to a relay loop (ws_splice) for the rest of its life.
class Relay final : public RelayHandle,
                    public TrackedConnection,
                    public std::enable_shared_from_this<Relay> {
 public:
  Relay(tcp::socket socket, std::uint16_t gateway_port, std::shared_ptr<RelayLease> lease,
        std::shared_ptr<ConnectionTable::Slot> slot, std::string early_bytes)
      : executor_(socket.get_executor()),
        client_(std::move(socket)),
        gateway_(executor_),
        gateway_port_(gateway_port),
        lease_(std::move(lease)),
        slot_(std::move(slot)),
        early_bytes_(std::move(early_bytes)),
        buffer_(kHandshakeLimit) {}

  void start(const http::request<http::string_body>& request, std::function<void(Response&)> decorate) {
    // The connection's place in the table is the relay's now: ended in
    // time like any connection, never for room.
    slot_->track(weak_from_this());
    set_busy();
    set_deadline(timing().relay_handshake_limit);
    answer_ = switching_protocols(request);
    if (decorate) decorate(answer_);
    asio::post(executor_, [self = shared_from_this()] { self->accept(); });
  }

  // Out of time during the handshakes.
  void evict() override {
    asio::post(executor_, [self = shared_from_this()] {
      if (self->ended_) return;
      if (!self->connecting_) {
        // The device never took its 101: nothing was relayed or logged.
        self->ended_ = true;
        return self->close_sockets();
      }
      self->fail_connect(asio::error::timed_out);
    });
  }

  void close() override {
    std::lock_guard guard(stage_lock_);
    stop_requested_ = true;
    if (splice_) return stop_splice(splice_);
    asio::post(executor_, [self = shared_from_this()] {
      if (!self->ended_) self->end_on_lane();
    });
  }

 private:
  // Exactly the upgrade's own headers (and the server's, added by the
  // caller): no subprotocol, no extension, no name of the library.
  static Response switching_protocols(const http::request<http::string_body>& request) {
    websocket::detail::sec_ws_accept_type accept;
    websocket::detail::make_sec_ws_accept(accept, request[http::field::sec_websocket_key]);
    Response answer{http::status::switching_protocols, request.version()};
    answer.set(http::field::connection, "upgrade");
    answer.set(http::field::upgrade, "websocket");
    answer.set(http::field::sec_websocket_accept, std::string_view(accept.data(), accept.size()));
    return answer;
  }

  void accept() {
    if (ended_) return;
    http::async_write(client_, answer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // A device gone before the switch leaves nothing to relay or log.
      if (self->ended_) return;
      if (ec) {
        self->ended_ = true;
        return self->close_sockets();
      }
      self->connect();
    });
  }

  std::string gateway_url() const { return fmt::format("ws://127.0.0.1:{}", gateway_port_); }

  void connect() {
    connecting_ = true;
    log_info(kService, fmt::format("ws_proxy: connecting to gateway at {}", gateway_url()));
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), gateway_port_);
    if (const beast::error_code ec = open_socket(gateway_, endpoint.protocol())) return fail_connect(ec);
    gateway_.async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->fail_connect(ec);
      // Messages go out as they come, never held back to join the next.
      beast::error_code ignored;
      self->gateway_.set_option(tcp::no_delay(true), ignored);
      self->handshake();
    });
  }

  // Exactly these headers, in this order: the gateway sees a local client
  // of its own origin and nothing of the device's request.
  void handshake() {
    websocket::detail::make_sec_ws_key(key_);
    request_.method(http::verb::get);
    request_.target("/");
    request_.version(11);
    request_.set(http::field::host, fmt::format("127.0.0.1:{}", gateway_port_));
    request_.set(http::field::connection, "Upgrade");
    request_.set(http::field::upgrade, "websocket");
    request_.set(http::field::sec_websocket_version, "13");
    request_.set(http::field::sec_websocket_key, std::string_view(key_.data(), key_.size()));
    request_.set(http::field::origin, fmt::format("http://127.0.0.1:{}", gateway_port_));
    http::async_write(gateway_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->ended_) return;
      if (ec) return self->fail_connect(ec);
      self->read_answer();
    });
  }

  // Read into a buffer of our own: what the gateway sends right after its
  // answer is the start of the relayed stream.
  void read_answer() {
    response_.body_limit(kHandshakeLimit);
    http::async_read(gateway_, buffer_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (self->ended_) return;
      if (!ec) ec = self->check_answer(self->response_.get());
      if (ec) return self->fail_connect(ec);
      self->hand_over();
    });
  }

  beast::error_code check_answer(const http::response<http::string_body>& answer) const {
    if (answer.result() != http::status::switching_protocols) return websocket::error::upgrade_declined;
    if (answer.version() != 11) return websocket::error::bad_http_version;
    if (!http::token_list{answer[http::field::connection]}.exists("upgrade")) {
      return websocket::error::no_connection_upgrade;
    }
    if (!http::token_list{answer[http::field::upgrade]}.exists("websocket")) {
      return websocket::error::no_upgrade_websocket;
    }
    const auto accept = answer.find(http::field::sec_websocket_accept);
    if (accept == answer.end()) return websocket::error::no_sec_accept;
    websocket::detail::sec_ws_accept_type expected;
    websocket::detail::make_sec_ws_accept(expected, std::string_view(key_.data(), key_.size()));
    if (accept->value() != std::string_view(expected.data(), expected.size())) return websocket::error::bad_sec_accept;
    return {};
  }

  void fail_connect(beast::error_code ec) {
    log_error(kService, fmt::format("ws_proxy: failed to connect to gateway: {}", ec.message()));
    ended_ = true;
    close_sockets();
  }

  // Both handshakes are done: the sockets leave Asio for a relay loop.
  void hand_over() {
    std::lock_guard guard(stage_lock_);
    if (stop_requested_) return;  // the stop posted to this lane ends it
    clear_deadline();
    beast::error_code ec;
    tcp::socket& client = client_;
    client.non_blocking(true, ec);
    if (!ec) gateway_.non_blocking(true, ec);
    if (ec) return fail_relay(ec);
    const int client_fd = client.release(ec);
    const int gateway_fd = ec ? -1 : gateway_.release(ec);
    if (ec) return fail_relay(ec);
    const auto leftover = buffer_.data();
    // The splice keeps this handle alive for the server's stop, until it ends.
    auto held = std::make_shared<std::pair<std::shared_ptr<ConnectionTable::Slot>, std::shared_ptr<Relay>>>(
        std::move(slot_), shared_from_this());
    splice_ = start_splice(next_relay_loop(), client_fd, gateway_fd, std::move(early_bytes_),
                           std::string(static_cast<const char*>(leftover.data()), leftover.size()), std::move(held));
    ended_ = true;
  }

  void fail_relay(beast::error_code ec) {
    log_info(kService, fmt::format("ws_proxy: client->gateway stream ended: {}", ec.message()));
    end_on_lane();
  }

  void end_on_lane() {
    ended_ = true;
    log_info(kService, "ws_proxy: connection closed");
    close_sockets();
  }

  // Both TCP connections end here, without a close message of our own.
  void close_sockets() {
    clear_deadline();
    boost::system::error_code ignored;
    client_.close(ignored);
    gateway_.close(ignored);
  }

  asio::any_io_executor executor_;
  tcp::socket client_;
  tcp::socket gateway_;
  const std::uint16_t gateway_port_;
  // Let go when the relay object ends, after both connections.
  std::shared_ptr<RelayLease> lease_;
  std::shared_ptr<ConnectionTable::Slot> slot_;
  std::string early_bytes_;
  Response answer_;
  bool connecting_ = false;  // on the lane: the 101 went out
  websocket::detail::sec_ws_key_type key_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> response_;
  bool ended_ = false;  // on the lane: nothing more to do here
  std::mutex stage_lock_;
  bool stop_requested_ = false;
  std::shared_ptr<WsSplice> splice_;
};

}  // namespace

void start_ws_relay(tcp::socket socket, const http::request<http::string_body>& request, std::uint16_t gateway_port,
                    std::shared_ptr<RelayLease> lease, std::function<void(Response&)> decorate,
                    std::shared_ptr<ConnectionTable::Slot> slot, std::string early_bytes) {
  RelayLease& place = *lease;
  auto relay = std::make_shared<Relay>(std::move(socket), gateway_port, std::move(lease), std::move(slot),
                                       std::move(early_bytes));
  place.attach(relay);
  relay->start(request, std::move(decorate));
}

}  // namespace mossling
