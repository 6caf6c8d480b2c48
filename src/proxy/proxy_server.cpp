#include "proxy/proxy_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/log.hpp"
#include "core/runtime_asio.hpp"
#include "core/timing.hpp"
#include "proxy/busy_answer.hpp"
#include "proxy/connection_table.hpp"
#include "proxy/http_session.hpp"
#include "proxy/io_lanes.hpp"
#include "proxy/relay_loop.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

std::shared_ptr<const ProxyInstance> make_instance(std::uint16_t gateway_port) {
  auto connections = std::make_shared<ConnectionTable>(connection_cap());
  auto router = std::make_shared<ProxyRouterState>(gateway_port, connections->relay_cap());
  return std::make_shared<ProxyInstance>(ProxyInstance{std::move(router), std::move(connections)});
}

}  // namespace

struct ProxyServerTask::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::uint16_t gateway_port, std::uint16_t listen_port,
       std::function<void(const std::string&)> error_sink)
      : strand(asio::make_strand(io_context())),
        acceptor(strand),
        retry_timer(strand),
        limit_timer(strand),
        instance(make_instance(gateway_port)),
        port(listen_port),
        on_error(std::move(error_sink)) {}

  Strand strand;
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  asio::steady_timer limit_timer;
  std::shared_ptr<const ProxyInstance> instance;
  ConnectionTable& connections() const { return *instance->connections; }
  std::uint16_t port;
  std::function<void(const std::string&)> on_error;
  std::atomic<bool> finished{false};
  bool aborted = false;  // touched on the strand only
  // The pause before the next accept after a failed one; zero while they succeed.
  std::chrono::milliseconds retry_delay{0};
  std::atomic<std::size_t> failed_accepts{0};
  // Set once, on the strand: nothing when listening, else the bind error.
  std::promise<std::optional<std::string>> listening;
  std::shared_future<std::optional<std::string>> listening_outcome = listening.get_future().share();
  bool listening_known = false;

  void settle_listening(std::optional<std::string> error) {
    if (listening_known) return;
    listening_known = true;
    listening.set_value(std::move(error));
  }

  void fail(const std::string& text) {
    finished = true;
    // The error is told before anyone waiting for the bind learns of it.
    if (on_error) on_error(text);
    settle_listening(text);
  }

  // On the strand.
  void bind_and_listen() {
    if (aborted) return settle_listening("the proxy server was stopped");
    // The threads that serve connections, and their event descriptors, are
    // there before the first connection: a connection never needs them made.
    if (std::optional<std::string> error = start_proxy_lanes()) return fail(*error);
    if (std::optional<std::string> error = start_relay_loops()) return fail(*error);
    const boost::system::error_code ec = listen_on(acceptor, tcp::endpoint(asio::ip::address_v4::any(), port));
    if (ec) {
      fail(ec.message());
      return;
    }
    log_info("proxy", fmt::format("start_proxy: listening on 0.0.0.0:{}", port));
    settle_listening(std::nullopt);
    accept_next();
    check_limits();
  }

  // Ends the connections past their time limits, and the relays whose token
  // has expired, as long as there are any: after a stop too, for the
  // connections still answering.
  void check_limits() {
    limit_timer.expires_after(timing().proxy_limit_check);
    limit_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->connections().end_overdue();
      self->instance->router->relays->close_expired(unix_seconds(now()));
      if (!self->aborted || self->connections().live() > 0) self->check_limits();
    });
  }

  // On the strand. Every connection goes to a lane of its own.
  void accept_next() {
    if (aborted) return;
    async_accept_connection(acceptor, next_proxy_lane().get_executor(),
                            [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
                              self->on_accept(ec, std::move(socket));
                            });
  }

  void on_accept(boost::system::error_code ec, tcp::socket socket) {
    if (aborted || ec == asio::error::operation_aborted) return;
    if (ec) return retry_later(ec);
    retry_delay = std::chrono::milliseconds(0);
    if (!connections().make_room()) {
      // Every connection is busy with a request or a relay: this one is
      // told so, unless too many are being told already.
      if (connections().begin_busy_answer()) {
        answer_busy(std::move(socket), instance->connections);
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);
      }
      return accept_next();
    }
    serve_http_connection(std::move(socket), instance, connections().admit());
    accept_next();
  }

  // A failed accept never stops the server: out of descriptors, say, it
  // waits (longer each time it fails again) and tries again.
  void retry_later(const boost::system::error_code& ec) {
    ++failed_accepts;
    if (retry_delay.count() == 0) {
      log_warn("proxy", fmt::format("start_proxy: accepting a connection failed: {} (trying again)", ec.message()));
      retry_delay = timing().proxy_accept_retry;
    } else {
      retry_delay = std::min(retry_delay * 2, timing().proxy_accept_retry_max);
    }
    retry_timer.expires_after(retry_delay);
    retry_timer.async_wait([self = shared_from_this()](boost::system::error_code wait_ec) {
      if (!wait_ec) self->accept_next();
    });
  }

  void abort() {
    // The relays this server carries end with it, and so do its kept-alive
    // connections once they have answered.
    instance->router->relays->close_all();
    connections().stop();
    asio::post(strand, [self = shared_from_this()] {
      self->aborted = true;
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      self->retry_timer.cancel();
      self->finished = true;
      self->settle_listening("the proxy server was stopped");
    });
  }
};

ProxyServerTask::ProxyServerTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProxyServerTask::~ProxyServerTask() = default;

void ProxyServerTask::abort() { impl_->abort(); }
bool ProxyServerTask::finished() const { return impl_->finished; }
std::optional<std::string> ProxyServerTask::wait_listening() const {
  return impl_->listening_outcome.get();
}
const std::shared_ptr<ProxyRouterState>& ProxyServerTask::router_state() const {
  return impl_->instance->router;
}
std::size_t ProxyServerTask::live_connections() const { return impl_->connections().live(); }
std::size_t ProxyServerTask::failed_accepts() const { return impl_->failed_accepts; }

std::shared_ptr<ProxyServerTask> start_proxy(std::uint16_t gateway_port, std::uint16_t port,
                                             std::function<void(const std::string&)> on_error) {
  auto impl = std::make_shared<ProxyServerTask::Impl>(gateway_port, port, std::move(on_error));
  asio::post(impl->strand, [impl] { impl->bind_and_listen(); });
  return std::make_shared<ProxyServerTask>(impl);
}

}  // namespace mossling
