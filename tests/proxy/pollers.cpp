/*
 * Drives many non-blocking client connections from one thread over an edge-triggered epoll set.
 * Socket events and due times both lead into the same pump step, which sends, reads and counts
 * until the socket would block or an answer is whole. A dropped connection keeps its slot and is
 * opened again by the timer pass. Of the state that changes, only the counters and the stop flag
 * are shared with other threads, so they alone are atomic.
 */
#include "proxy/pollers.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "proxy/proxy_test_support.hpp"
#include "support/loopback.hpp"

namespace mossling::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Poller {
  int fd = -1;
  bool connected = false;
  std::string in;
  std::size_t sent = 0;  // of the request, while sending
  bool sending = false;
  Clock::time_point next{};  // when to send (or connect) again; none while busy
  bool waiting = true;
};

// Whether `raw` holds a whole answer: its head and the body its length says.
bool whole_answer(const std::string& raw, unsigned* status) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const ProxyHttpReply reply = parse_reply(raw);
  *status = reply.status;
  const std::string length = reply.header("content-length");
  // The 4 is the blank line: with head_end at 100 and a length of 20, the answer is whole from 124
  // bytes on. Without a length, the head alone is enough.
  return length.empty() || raw.size() - head_end - 4 >= std::stoul(length);
}

}  // namespace

// The thread is the last member, so everything run uses is built before it starts.
Pollers::Pollers(std::uint16_t port, std::string request, std::size_t count, std::chrono::milliseconds pause)
    : request_(std::move(request)), pause_(pause), thread_([this, port, count] { run(port, count); }) {}

Pollers::~Pollers() {
  stop_ = true;
  thread_.join();
}

// Counts are kept by hundreds: 404 goes to slot 404 / 100 % 6 = 4, shared by all of 4xx.
std::size_t Pollers::answers_with(unsigned status) const { return status_counts_[status / 100 % 6]; }

void Pollers::run(std::uint16_t port, std::size_t count) {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Poller> pollers(count);
  const sockaddr_in addr = loopback(port);
  auto drop = [&](Poller& p) {
    if (p.fd >= 0) ::close(p.fd);
    p = Poller{};
    p.next = Clock::now() + pause_;
  };
  auto open = [&](Poller& p, std::size_t index) {
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (p.fd < 0) return drop(p);
    ::connect(p.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    epoll_event ev{.events = EPOLLIN | EPOLLOUT | EPOLLET, .data = {.u64 = index}};
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, p.fd, &ev);
    p.waiting = false;
    p.sending = true;
  };
  auto pump = [&](Poller& p) {
    while (p.sending && p.sent < request_.size()) {
      const ssize_t n = ::send(p.fd, request_.data() + p.sent, request_.size() - p.sent, MSG_NOSIGNAL);
      // The last two mean the connect is still under way; a later EPOLLOUT event calls pump again,
      // and sent keeps the place.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == ENOTCONN)) return;
      if (n <= 0) return drop(p);
      p.sent += static_cast<std::size_t>(n);
    }
    p.sending = false;
    char buf[8192];
    // An edge-triggered event is not repeated for bytes left unread, so this reads until the
    // socket is empty or the answer whole.
    while (true) {
      const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(p);
      p.in.append(buf, static_cast<std::size_t>(n));
      unsigned status = 0;
      if (whole_answer(p.in, &status)) {
        ++answers_;
        ++status_counts_[status / 100 % 6];
        p.in.clear();
        p.sent = 0;
        p.waiting = true;
        p.next = Clock::now() + pause_;
        return;
      }
    }
  };
  for (std::size_t i = 0; i < count; ++i) open(pollers[i], i);
  std::vector<epoll_event> events(256);
  while (!stop_) {
    const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 5);
    for (int i = 0; i < n; ++i) {
      Poller& p = pollers[events[i].data.u64];
      if (p.fd >= 0 && !p.waiting) pump(p);
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      Poller& p = pollers[i];
      if (!p.waiting || p.next > now) continue;
      if (p.fd < 0) {
        open(p, i);
      } else {
        p.waiting = false;
        p.sending = true;
      }
      // Called without an event: a kept-alive socket that stayed writable raises no new edge, so
      // the next request would otherwise not go out.
      pump(p);
    }
  }
  for (Poller& p : pollers) {
    if (p.fd >= 0) ::close(p.fd);
  }
  ::close(epoll);
}

}  // namespace mossling::test
