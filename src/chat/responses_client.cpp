#include "chat/responses_client.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "core/close_on_exec.hpp"
#include "core/http_url.hpp"

namespace mossling {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

bool timed_out(const beast::error_code& ec) { return ec == beast::error::timeout; }

// One exchange on its own I/O loop: connect, send, read the head, then the
// body piece by piece. The limit is one deadline for the whole exchange. Up to
// the head it is set on the stream before every operation; the body is read
// under one timer armed once, which cancels the read in hand when it fires: the
// stream's own timer is armed and cancelled around every read of the socket,
// two system calls a read that a fast sender pays for many times a second. A
// read served from data already waiting never waits on a timer, so the
// deadline is also checked before every read.
class Exchange {
 public:
  Exchange(const StreamedPost& request, HttpUrl url, ResponseSink& sink)
      : request_(request), url_(std::move(url)), sink_(sink), stream_(ioc_), body_deadline_(ioc_) {}

  PostEnd run() {
    PostEnd end = PostEnd::kConnectFailed;
    std::exception_ptr failure;
    net::co_spawn(ioc_, exchange(), [&](std::exception_ptr e, PostEnd result) {
      failure = e;
      end = result;
    });
    ioc_.run();
    if (failure) std::rethrow_exception(failure);
    return end;
  }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  net::awaitable<PostEnd> exchange() {
    constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);
    const auto deadline = std::chrono::steady_clock::now() + request_.limit;
    const auto expired = [&] { return std::chrono::steady_clock::now() >= deadline; };
    stream_.expires_at(deadline);

    tcp::resolver resolver(ioc_);
    auto [resolve_ec, endpoints] =
        co_await resolver.async_resolve(url_.host, std::to_string(url_.port), kAsTuple);
    if (resolve_ec) co_return PostEnd::kConnectFailed;
    auto [connect_ec, endpoint] = co_await stream_.async_connect(endpoints, kAsTuple);
    if (connect_ec) co_return timed_out(connect_ec) ? PostEnd::kTimedOut : PostEnd::kConnectFailed;
    // A connect over several endpoints opens its own sockets: marked once one answers.
    (void)set_close_on_exec(stream_.socket().native_handle());

    http::request<http::string_body> req{http::verb::post, url_.target, 11};
    req.set(http::field::host, fmt::format("{}:{}", url_.host, url_.port));
    for (const auto& [name, value] : request_.headers) req.set(name, value);
    req.body() = request_.body;
    req.prepare_payload();
    auto [write_ec, written] = co_await http::async_write(stream_, req, kAsTuple);
    if (write_ec) co_return timed_out(write_ec) ? PostEnd::kTimedOut : PostEnd::kSendFailed;

    // Informational answers (100 Continue) come before the real one: skipped.
    std::optional<http::response_parser<http::buffer_body>> head;
    do {
      if (expired()) co_return PostEnd::kHeadTimedOut;
      head.emplace();
      head->body_limit(boost::none);  // a long reply is no error
      stream_.expires_at(deadline);
      auto [head_ec, head_bytes] = co_await http::async_read_header(stream_, buffer_, *head, kAsTuple);
      if (head_ec) co_return timed_out(head_ec) ? PostEnd::kHeadTimedOut : PostEnd::kHeadFailed;
    } while (head->get().result_int() >= 100 && head->get().result_int() <= 199);
    auto& parser = *head;
    sink_.on_head(parser.get().result_int(), parser.get()[http::field::content_type]);
    co_return co_await read_body(parser, deadline);
  }

  net::awaitable<PostEnd> read_body(http::response_parser<http::buffer_body>& parser, TimePoint deadline) {
    constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);
    stream_.expires_never();
    body_deadline_.expires_at(deadline);
    body_deadline_.async_wait([this](const beast::error_code& ec) {
      if (ec) return;  // cancelled: the body ended first
      deadline_passed_ = true;
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    });
    // Cancelled however the body ends: the I/O loop returns once nothing waits.
    struct Disarm {
      net::steady_timer& timer;
      ~Disarm() { timer.cancel(); }
    } disarm{body_deadline_};

    // Whole blocks of the socket at a time. The parser is not eager: an eager
    // one that runs out of input half-way through a chunk's header asks for
    // more before it hands over the body it has, which a reply that pauses
    // would hold back until it goes on.
    buffer_.reserve(kBodyBlock);
    char piece[kBodyBlock];
    while (!parser.is_done()) {
      if (deadline_passed_ || std::chrono::steady_clock::now() >= deadline) co_return PostEnd::kTimedOut;
      parser.get().body().data = piece;
      parser.get().body().size = sizeof piece;
      auto [read_ec, read_bytes] = co_await http::async_read_some(stream_, buffer_, parser, kAsTuple);
      if (read_ec == http::error::need_buffer) read_ec = {};
      const std::size_t got = sizeof piece - parser.get().body().size;
      if (got > 0 && !sink_.on_piece(std::string_view(piece, got))) co_return PostEnd::kStopped;
      if (deadline_passed_) co_return PostEnd::kTimedOut;
      if (read_ec) co_return PostEnd::kReadFailed;
    }
    co_return PostEnd::kBodyEnded;
  }

  static constexpr std::size_t kBodyBlock = 64 * 1024;

  const StreamedPost& request_;
  HttpUrl url_;
  ResponseSink& sink_;
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  net::steady_timer body_deadline_;
  bool deadline_passed_ = false;
};

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

PostEnd post_streamed(const StreamedPost& request, ResponseSink& sink) {
  std::optional<HttpUrl> url = parse_http_url(request.url);
  if (!url) return PostEnd::kInvalidRequest;
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_value(value)) return PostEnd::kInvalidRequest;
  }
  return Exchange(request, std::move(*url), sink).run();
}

}  // namespace mossling
