// One connection, read top to bottom in the order HTTP happens: the head
// (within its time and size limits), the body (within its own), the route,
// the answer, and then the next request or the end. Routes that may block
// (file reads, the account service) run on the task pool; the health probe
// and everything else run here without holding a thread. A request we
// cannot read is answered with 400, 413 or 431 and the connection closed;
// only a peer that is gone or out of time is closed on without an answer.
#include "proxy/http_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "proxy/client_origin.hpp"
#include "proxy/gateway_probe.hpp"
#include "proxy/proxy_response.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/ws_relay.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

constexpr std::uint64_t kBodyLimit = 2'097'152;
// The request line and every header together.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
// What a connection closed after an error answer reads on at most.
constexpr std::size_t kLingerLimit = 4 * 1024 * 1024;
// A chunked body has no length to set its time by: it must keep this much
// coming within each proxy_chunk_stall instead.
constexpr std::size_t kChunkProgress = 1024;

// The time a body of `length` declared bytes has to arrive in.
std::chrono::milliseconds body_time_for(std::uint64_t length) {
  const Timing& t = timing();
  const auto per_64k = static_cast<std::uint64_t>(t.proxy_body_per_64k.count());
  const std::uint64_t extra = length / 65536 * per_64k + length % 65536 * per_64k / 65536;
  const auto limit = static_cast<std::uint64_t>(t.proxy_body_limit.count());
  return std::chrono::milliseconds(std::min(limit, static_cast<std::uint64_t>(t.proxy_body_base.count()) + extra));
}

std::optional<std::string> header(const Request& msg, http::field name) {
  auto it = msg.find(name);
  if (it == msg.end()) return std::nullopt;
  return std::string(it->value());
}

ProxyRequest to_proxy_request(const Request& msg, std::string target) {
  ProxyRequest request;
  request.method = std::string(msg.method_string());
  request.target = std::move(target);
  request.authorization = header(msg, http::field::authorization);
  request.content_type = header(msg, http::field::content_type);
  request.connection = header(msg, http::field::connection);
  request.upgrade = header(msg, http::field::upgrade);
  request.websocket_key = header(msg, http::field::sec_websocket_key);
  request.websocket_version = header(msg, http::field::sec_websocket_version);
  if (auto it = msg.find("Cf-Connecting-Ip"); it != msg.end()) request.forwarded_client = std::string(it->value());
  request.http_version = msg.version();
  request.body = msg.body();
  return request;
}

// A fault of the request's form, as opposed to a peer gone or out of time.
bool is_malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_version).category() &&
         ec != http::error::end_of_stream;
}

class HttpSession final : public TrackedConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<const ProxyInstance> instance,
              std::shared_ptr<ConnectionTable::Slot> slot)
      : socket_(std::move(socket)), instance_(std::move(instance)), slot_(std::move(slot)) {}

  void start() {
    slot_->track(weak_from_this());
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec) {
      peer_address_ = peer.address().to_string();
      peer_is_loopback_ = peer.address().is_loopback();
    }
    read_head();
  }

  // Out of time, or room made: the pending read or write ends with the socket.
  void evict() override {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

 private:
  void read_head() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(kBodyLimit);
    set_deadline(first_ ? timing().proxy_head_limit : timing().proxy_keep_alive_idle);
    wait_for_head();
    // Marked waiting first, so that a stop either sees this connection
    // waiting or is seen here.
    if (!first_ && instance_->connections->stopped()) return close();
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_head(ec);
    });
  }

  void on_head(beast::error_code ec) {
    // A length over the limit is refused from the head alone, as far as it
    // was read (the reader stops at the Content-Length).
    const bool too_long = ec == http::error::body_limit;
    if (ec == http::error::header_limit) return refuse(text_reply(431, "Request header fields too large"));
    if (ec && !too_long && is_malformed(ec)) {
      return refuse(text_reply(400, fmt::format("Bad request: {}", ec.message())));
    }
    if (ec && !too_long) return close();
    const Request& msg = parser_->get();
    // Read once, here, so that every route (the health route's own answer
    // included) sees the same target.
    Result<std::string> target = origin_form_target(std::string_view(msg.target().data(), msg.target().size()));
    if (!target) return refuse(text_reply(400, fmt::format("Bad request: {}", target.error())));
    target_ = std::move(*target);
    if (too_long) return on_body(ec);
    // A body framed by anything but chunked last has no length we could
    // trust: read on as if it had none and its bytes would pass for the
    // next request.
    if (msg.find(http::field::transfer_encoding) != msg.end() && !parser_->chunked()) {
      return refuse(text_reply(400, "Bad request: Transfer-Encoding must end in chunked"));
    }
    if (parser_->is_done()) return dispatch();
    // The body must keep coming: a peer that holds it back holds the
    // connection for a bounded time, and may be ended sooner for room.
    wait_for_body();
    if (parser_->chunked()) {
      body_ends_by_ = std::chrono::steady_clock::now() + timing().proxy_body_limit;
      set_chunk_deadline();
    } else {
      set_deadline(body_time_for(parser_->content_length().value_or(0)));
    }
    chunk_progress_ = 0;
    read_body();
  }

  // A chunked body must keep coming, and be in whole within the limit of a
  // body of declared length: a trickle just fast enough would otherwise hold
  // the connection for hours.
  void set_chunk_deadline() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(body_ends_by_ - std::chrono::steady_clock::now());
    set_deadline(std::clamp(left, std::chrono::milliseconds(0), timing().proxy_chunk_stall));
  }

  void read_body() {
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->on_body_part(ec, n);
    });
  }

  void on_body_part(beast::error_code ec, std::size_t n) {
    if (ec || parser_->is_done()) return on_body(ec);
    if (parser_->chunked()) {
      chunk_progress_ += n;
      if (chunk_progress_ >= kChunkProgress) {
        chunk_progress_ = 0;
        set_chunk_deadline();
      }
    }
    read_body();
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      body_too_large_ = true;
    } else if (ec && is_malformed(ec)) {
      body_error_ = ec.message();
    } else if (ec) {
      return close();
    }
    dispatch();
  }

  void dispatch() {
    set_busy();
    const Request& msg = parser_->get();
    ProxyRequest request = to_proxy_request(msg, std::move(target_));
    request.peer_address = peer_address_;
    request.peer_is_loopback = peer_is_loopback_;
    request.body_too_large = body_too_large_;
    request.body_error = body_error_;
    // The rest of a body we did not read whole would pass for a request.
    linger_ = body_too_large_ || body_error_;
    keep_alive_ = msg.keep_alive() && !linger_;
    version_ = msg.version();
    head_ = msg.method() == http::verb::head;
    preflight_ = msg.method() == http::verb::options;
    clear_deadline();
    if (!count_against_client(request)) {
      keep_alive_ = false;
      return answer(busy_reply());
    }
    // A request whose body could not be read goes to the routes, which
    // word the refusal.
    if (preflight_ && !linger_) return answer(empty_reply(200));
    if (is_health_request(request) && !linger_) {
      return probe_gateway_health(socket_.get_executor(), instance_->router->gateway_port,
                                  timing().proxy_health_probe_limit,
                                  [self = shared_from_this()](bool up) { self->answer(health_reply(up)); });
    }
    spawn_task([self = shared_from_this(), executor = socket_.get_executor(), request = std::move(request)] {
      ProxyReply reply;
      try {
        reply = route_proxy_request(*self->instance_->router, request);
      } catch (...) {
        // The connection still gets an answer.
        reply = empty_reply(500);
      }
      asio::post(executor, [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
    });
  }

  // A connection that shows no accepted token counts against its client,
  // which holds a share of the connections at most; false when it has no
  // room left for this one. A paired device's counts against no client.
  bool count_against_client(const ProxyRequest& request) {
    if (presents_accepted_token(*instance_->router, request)) {
      if (!client_.empty()) slot_->leave_client();
      client_.clear();
      return true;
    }
    ClientOrigin origin = client_origin_of(request);
    // Through the tunnel one connection carries the requests of many clients.
    if (origin.key == client_) return true;
    const bool joined = slot_->join_client(origin.key, origin.shared);
    client_ = joined ? std::move(origin.key) : std::string();
    return joined;
  }

  // An answer to a request we could not read: the connection ends after it.
  void refuse(ProxyReply reply) {
    linger_ = true;
    keep_alive_ = false;
    version_ = 11;
    head_ = false;
    preflight_ = false;
    answer(std::move(reply));
  }

  void answer(ProxyReply reply) {
    if (reply.status == 101) return upgrade(std::move(reply.relay));
    response_ = to_response(std::move(reply), version_, preflight_);
    response_.keep_alive(keep_alive_ && !instance_->connections->stopped());
    set_deadline(timing().proxy_write_limit);
    wait_for_reader();
    auto written = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); };
    if (head_) {
      // The head GET would have sent, without its body.
      serializer_.emplace(response_);
      return http::async_write_header(socket_, *serializer_, std::move(written));
    }
    http::async_write(socket_, response_, std::move(written));
  }

  void on_written(beast::error_code ec) {
    serializer_.reset();
    if (ec) return close();
    if (response_.keep_alive()) {
      first_ = false;
      body_too_large_ = false;
      body_error_.reset();
      return read_head();
    }
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!linger_) return close();
    // Closing with input unread would reset the connection and could take
    // the answer with it: read on for a little while first (and give way
    // sooner when room is wanted).
    set_deadline(timing().proxy_linger);
    wait_for_reader();
    scratch_ = std::make_unique<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ >= kLingerLimit) return self->close();
      self->drain();
    });
  }

  // The relay takes the connection, its place in the table and what the
  // device sent after its upgrade request over.
  void upgrade(std::shared_ptr<RelayLease> lease) {
    set_busy();
    clear_deadline();
    std::string early_bytes = beast::buffers_to_string(buffer_.data());
    start_ws_relay(std::move(socket_), parser_->get(), instance_->router->gateway_port, std::move(lease),
                   [](ProxyResponse& res) { add_cross_origin_headers(res, false); }, std::move(slot_),
                   std::move(early_bytes));
  }

  void close() {
    clear_deadline();
    beast::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const ProxyInstance> instance_;
  std::shared_ptr<ConnectionTable::Slot> slot_;
  std::string peer_address_;
  bool peer_is_loopback_ = false;
  // The client this connection counts against; empty: none (yet).
  std::string client_;
  bool first_ = true;
  // The request in hand, and its target as the routes take it.
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string target_;
  bool body_too_large_ = false;
  std::optional<std::string> body_error_;
  // Bytes of a chunked body since its deadline was last put off.
  std::size_t chunk_progress_ = 0;
  std::chrono::steady_clock::time_point body_ends_by_;
  // Its answer.
  unsigned version_ = 11;
  bool head_ = false;
  bool preflight_ = false;
  bool keep_alive_ = false;
  bool linger_ = false;
  ProxyResponse response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::unique_ptr<std::array<char, 16384>> scratch_;
  std::size_t lingered_ = 0;
};

}  // namespace

void serve_http_connection(tcp::socket socket, std::shared_ptr<const ProxyInstance> instance,
                           std::shared_ptr<ConnectionTable::Slot> slot) {
  const asio::any_io_executor executor = socket.get_executor();
  auto session = std::make_shared<HttpSession>(std::move(socket), std::move(instance), std::move(slot));
  asio::post(executor, [session] { session->start(); });
}

}  // namespace mossling
