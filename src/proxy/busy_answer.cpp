// Nothing of the request is looked at but where its head ends: the answer
// is the same for every request, and reading on after it (dropping what
// comes) keeps unread input from resetting the answer away.
#include "proxy/busy_answer.hpp"

#include <array>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/write.hpp>

#include "core/timing.hpp"
#include "proxy/proxy_response.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

class BusyAnswer final : public std::enable_shared_from_this<BusyAnswer> {
 public:
  BusyAnswer(tcp::socket socket, std::shared_ptr<ConnectionTable> table)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), table_(std::move(table)) {}
  ~BusyAnswer() { table_->end_busy_answer(); }
  BusyAnswer(const BusyAnswer&) = delete;
  BusyAnswer& operator=(const BusyAnswer&) = delete;

  void start() {
    timer_.expires_after(timing().proxy_busy_answer_limit);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->close();
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](boost::system::error_code ec,
                                                                                  std::size_t n) {
      if (ec) return self->close();
      if (!self->answered_ && self->head_ends_in(n)) self->answer();
      self->read();
    });
  }

  // Whether the head's closing blank line is in what was read so far.
  bool head_ends_in(std::size_t n) {
    seen_.append(scratch_.data(), n);
    if (seen_.find("\r\n\r\n") != std::string::npos || seen_.find("\n\n") != std::string::npos) return true;
    // The blank line may be split between two reads.
    if (seen_.size() > 3) seen_.erase(0, seen_.size() - 3);
    return false;
  }

  void answer() {
    answered_ = true;
    response_ = to_response(busy_reply(), 11, false);
    response_.keep_alive(false);
    http::async_write(socket_, response_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) return self->close();
      boost::system::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  void close() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<ConnectionTable> table_;
  std::array<char, 4096> scratch_{};
  std::string seen_;
  bool answered_ = false;
  ProxyResponse response_;
};

}  // namespace

void answer_busy(tcp::socket socket, std::shared_ptr<ConnectionTable> table) {
  const asio::any_io_executor executor = socket.get_executor();
  auto answer = std::make_shared<BusyAnswer>(std::move(socket), std::move(table));
  asio::post(executor, [answer] { answer->start(); });
}

}  // namespace mossling
