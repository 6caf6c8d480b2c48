// Each direction reads a chunk, checks the frames in it and writes it on as
// it is; it reads again only when the chunk went out, so a slow peer slows
// the direction that writes to it and nothing queues up. Our own frames (a
// pong for a ping, the answer to a close) go out between two frames of the
// forwarded stream, at most one of each waiting: a newer ping's pong takes
// the place of one not yet sent.
#include "proxy/ws_splice.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/timing.hpp"
#include "proxy/ws_frames.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "proxy";
constexpr std::size_t kChunk = 32 * 1024;
// A read failure is reported with a fixed text, whatever went wrong.
constexpr std::string_view kClientLost =
    "WebSocket protocol error: Connection reset without closing handshake";
constexpr std::string_view kGatewayLost = "gateway connection lost";
constexpr int kClientTag = 0;
constexpr int kGatewayTag = 1;

// One connection and what of ours waits to go out on it.
struct Conn {
  Conn(int socket, bool to_server) : fd(socket), gateway(to_server) {}
  int fd;
  const bool gateway;  // we are its client: our frames to it are masked
  bool readable = false;
  bool writable = true;
  bool hung_up = false;
  bool received_close = false;
  bool sent_close = false;  // a close went, or is on its way, to it: nothing follows
  std::optional<std::string> pong;
  std::optional<std::string> close_answer;
  // Our frames with the forwarded bytes around them, while being written.
  std::string out;
  std::size_t out_sent = 0;
};

// One direction: bytes read from one connection, not yet written to the other.
struct Flow {
  explicit Flow(bool masked) : scanner(masked) {}
  std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t boundary = FrameScan::npos;  // the end of the last whole frame read
  FrameScanner scanner;
  bool done = false;  // its source sent its close
  bool pending() const { return begin != end; }
  void clear() { begin = end = 0, boundary = FrameScan::npos; }
};

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

class WsSplice final : public LoopClient, public std::enable_shared_from_this<WsSplice> {
 public:
  WsSplice(RelayLoop& loop, int client_fd, int gateway_fd, std::shared_ptr<void> slot)
      : loop_(loop), client_(client_fd, false), gateway_(gateway_fd, true), slot_(std::move(slot)) {}

  void begin(const std::string& client_bytes, const std::string& gateway_bytes) {
    loop_.adopt(shared_from_this());
    for (auto [conn, tag] : {std::pair{&client_, kClientTag}, std::pair{&gateway_, kGatewayTag}}) {
      if (std::optional<std::string> error = loop_.watch(conn->fd, this, tag)) return end(nullptr, *error);
    }
    // What came with a handshake is the start of its side's stream, taken
    // as a first read would be: within a read's bound, its frames checked.
    for (auto [flow, bytes] : {std::pair{&up_, &client_bytes}, std::pair{&down_, &gateway_bytes}}) {
      if (bytes->empty()) continue;
      if (bytes->size() > kChunk) return end(flow, std::string(flow == &up_ ? kClientLost : kGatewayLost));
      std::memcpy(flow->buffer.get(), bytes->data(), bytes->size());
      take_input(*flow, bytes->size());
      if (ended_) return;
    }
    pump();
  }

  void stop() { end(nullptr, {}); }
  RelayLoop& loop() { return loop_; }

  void on_ready(int tag, std::uint32_t events) override {
    Conn& conn = tag == kGatewayTag ? gateway_ : client_;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) conn.readable = true;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) conn.hung_up = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) conn.writable = true;
    pump();
  }

  // A peer that does not end its close handshake in time is let go.
  void on_deadline() override { end(nullptr, {}); }

 private:
  Conn& source(const Flow& f) { return &f == &up_ ? client_ : gateway_; }
  Conn& destination(const Flow& f) { return &f == &up_ ? gateway_ : client_; }
  Flow& flow_into(const Conn& c) { return &c == &gateway_ ? up_ : down_; }

  void pump() {
    for (bool moved = true; moved && !ended_;) {
      moved = flush(gateway_);
      moved = flush(client_) || moved;
      moved = read(up_) || moved;
      moved = read(down_) || moved;
      if (!ended_ && closed_both_ways()) end(nullptr, {});
    }
  }

  bool closed_both_ways() const {
    return client_.received_close && gateway_.received_close && client_.sent_close && gateway_.sent_close &&
           client_.out.empty() && gateway_.out.empty() && !up_.pending() && !down_.pending();
  }

  bool read(Flow& f) {
    Conn& from = source(f);
    if (ended_ || f.done || !from.readable || f.pending() || !destination(f).out.empty()) return false;
    const ssize_t n = ::recv(from.fd, f.buffer.get(), kChunk, 0);
    if (n < 0) {
      if (errno == EINTR) return true;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        from.readable = false;
        return false;
      }
      return lost(f);
    }
    if (n == 0) return lost(f);
    // A read that did not fill the buffer emptied the socket: the kernel
    // tells us when more comes, so there is no read to try in vain.
    if (static_cast<std::size_t>(n) < kChunk && !from.hung_up) from.readable = false;
    take_input(f, static_cast<std::size_t>(n));
    return true;
  }

  void take_input(Flow& f, std::size_t n) {
    Conn& from = source(f);
    Conn& to = destination(f);
    const FrameScan scan = f.scanner.scan({f.buffer.get(), n});
    if (!scan.ok) {
      lost(f);
      return;
    }
    if (to.sent_close) {
      f.clear();  // nothing more may go to it
    } else {
      f.begin = 0, f.end = scan.used, f.boundary = scan.last_boundary;
      if (scan.close) to.sent_close = true;
    }
    if (scan.ping && !from.sent_close) from.pong = control_frame(WsOpcode::pong, *scan.ping, from.gateway);
    if (scan.close) {
      f.done = true;
      from.received_close = true;
      if (!from.sent_close) from.close_answer = control_frame(WsOpcode::close, *scan.close, from.gateway);
      if (!close_wait_started_) {
        close_wait_started_ = true;
        loop_.set_deadline(this, RelayLoop::Clock::now() + timing().relay_close_wait);
      }
    }
  }

  // The source ended without a close, or broke the protocol. A peer we
  // sent a close to may end without answering it.
  bool lost(Flow& f) {
    if (source(f).sent_close) {
      end(nullptr, {});
    } else {
      end(&f, std::string(&f == &up_ ? kClientLost : kGatewayLost));
    }
    return false;
  }

  bool flush(Conn& c) {
    if (ended_ || !c.writable) return false;
    Flow& f = flow_into(c);
    if (c.out.empty() && !inject(c, f)) {
      if (!f.pending()) return false;
      const std::optional<std::size_t> sent = send_some(c, f.buffer.get() + f.begin, f.end - f.begin);
      if (!sent) return false;
      f.begin += *sent;
      if (!f.pending()) f.clear();
      return *sent > 0;
    }
    const std::optional<std::size_t> sent =
        send_some(c, reinterpret_cast<const std::uint8_t*>(c.out.data()) + c.out_sent, c.out.size() - c.out_sent);
    if (!sent) return false;
    c.out_sent += *sent;
    if (c.out_sent == c.out.size()) c.out.clear(), c.out_sent = 0;
    return *sent > 0;
  }

  // Puts our frames for `c` between two forwarded frames, when there is
  // such a place in what waits. A close answer is the last thing `c` gets.
  bool inject(Conn& c, Flow& f) {
    if (c.sent_close) c.pong.reset(), c.close_answer.reset();
    if (!c.pong && !c.close_answer) return false;
    std::size_t at;
    if (f.boundary != FrameScan::npos && f.boundary >= f.begin) {
      at = f.boundary;
    } else if (!f.pending() && f.scanner.at_boundary()) {
      at = f.begin;
    } else {
      return false;
    }
    const auto* bytes = reinterpret_cast<const char*>(f.buffer.get());
    c.out.assign(bytes + f.begin, at - f.begin);
    if (c.pong) c.out += *c.pong;
    if (c.close_answer) {
      c.out += *c.close_answer;
      c.sent_close = true;
    } else {
      c.out.append(bytes + at, f.end - at);
    }
    c.pong.reset(), c.close_answer.reset();
    f.clear();
    return true;
  }

  // What went out; nothing when the socket is full or the write failed.
  std::optional<std::size_t> send_some(Conn& c, const std::uint8_t* data, std::size_t size) {
    const ssize_t n = ::send(c.fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      c.writable = false;
      return std::nullopt;
    }
    const int error = errno;
    // A peer that already sent or was sent its close may be gone.
    if (c.received_close || c.sent_close) {
      end(nullptr, {});
    } else {
      end(&flow_into(c), errno_text(error));
    }
    return std::nullopt;
  }

  void end(const Flow* direction, const std::string& error) {
    if (ended_) return;
    ended_ = true;
    if (direction) {
      const char* name = direction == &up_ ? "client->gateway" : "gateway->client";
      log_info(kService, fmt::format("ws_proxy: {} stream ended: {}", name, error));
    }
    log_info(kService, "ws_proxy: connection closed");
    // Both TCP connections end here, without a close message of our own.
    ::close(client_.fd);
    ::close(gateway_.fd);
    loop_.drop(this);
    slot_.reset();
  }

  RelayLoop& loop_;
  Conn client_;
  Conn gateway_;
  Flow up_{true};     // client to gateway: a client's frames are masked
  Flow down_{false};  // gateway to client
  std::shared_ptr<void> slot_;
  bool close_wait_started_ = false;
  bool ended_ = false;
};

std::shared_ptr<WsSplice> start_splice(RelayLoop& loop, int client_fd, int gateway_fd, std::string client_bytes,
                                       std::string gateway_bytes, std::shared_ptr<void> slot) {
  auto splice = std::make_shared<WsSplice>(loop, client_fd, gateway_fd, std::move(slot));
  loop.post([splice, up = std::move(client_bytes), down = std::move(gateway_bytes)] { splice->begin(up, down); });
  return splice;
}

void stop_splice(const std::shared_ptr<WsSplice>& splice) {
  // Posted after its start, so it finds the splice running or ended.
  splice->loop().post([splice] { splice->stop(); });
}

}  // namespace mossling
