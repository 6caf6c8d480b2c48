// HTTP as the proxy reads it: every request it cannot take is answered with
// a status that says why and the connection closed in order, never reset or
// dropped without a word; HEAD and 405 as HTTP has them; a body framed in a
// way we cannot trust is never taken for the next request; a connection that
// holds back its request is ended in time; a failed accept is tried again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/timing.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_test_support.hpp"

namespace mossling::test {
namespace {

// The head of a pairing request, but for its framing and the blank line.
const std::string kPairHead = "POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";

struct RawOutcome {
  std::string raw;     // everything the server sent
  bool reset = false;  // the connection ended with a reset instead of in order
  ProxyHttpReply reply() const { return parse_reply(raw); }
  std::size_t replies() const {
    std::size_t count = 0;
    for (std::size_t at = raw.find("HTTP/1."); at != std::string::npos; at = raw.find("HTTP/1.", at + 1)) ++count;
    return count;
  }
};

// Sends `bytes` as they are, ends our side, and reads until the server ends.
RawOutcome send_raw(std::uint16_t port, const std::string& bytes) {
  RawOutcome out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    out.reset = true;
    return out;
  }
  timeval limit{.tv_sec = 8, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  char buf[8192];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      out.reset = errno == ECONNRESET;
      break;
    }
    out.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Everything the server sends until it ends the connection (or the socket's
// receive limit runs out).
std::string receive_all(int fd) {
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  return raw;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends `head`, then drips `drip` a byte every 50 ms (a connection that
// keeps sending yet never finishes), reading what comes back. True when the
// server ended the connection within `limit`.
bool ended_within(std::uint16_t port, const std::string& head, const std::string& drip,
                  std::chrono::milliseconds limit) {
  const int fd = connect_to(port);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t dripped = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    if (!drip.empty()) ::send(fd, &drip[dripped++ % drip.size()], 1, MSG_NOSIGNAL);
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  ::close(fd);
  return ended;
}

// Sends `head`, then each of `pieces` `interval` apart, and reads the answer;
// status 0 when the server ended the connection without one.
ProxyHttpReply paced_exchange(std::uint16_t port, const std::string& head, const std::vector<std::string>& pieces,
                              std::chrono::milliseconds interval) {
  const int fd = connect_to(port);
  timeval limit{.tv_sec = 8, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  for (const std::string& piece : pieces) {
    std::this_thread::sleep_for(interval);
    send_all(fd, piece);
  }
  const std::string raw = receive_all(fd);
  ::close(fd);
  return parse_reply(raw);
}

class ProxyHttp : public ProxyServerTest {
 protected:
  void SetUp() override {
    ProxyServerTest::SetUp();
    token_ = pair_device("phone");
  }
  std::string token_;
};

TEST_F(ProxyHttp, RequestsItCannotTakeAreAnsweredAndClosedInOrder) {
  std::string many_headers;
  for (int i = 0; i < 2000; ++i) many_headers += fmt::format("X-H{}: v\r\n", i);
  const std::string long_header =
      fmt::format("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Long: {}\r\n\r\n", std::string(20'000, 'a'));
  const std::string long_target = fmt::format("GET /api/agents?{} HTTP/1.1\r\nHost: x\r\n\r\n", std::string(65'536, 'q'));
  const std::string long_body =
      fmt::format("{}Content-Length: 3000000\r\n\r\n{}", kPairHead, std::string(100'000, 'x'));
  struct Case {
    const char* name;
    std::string bytes;
    unsigned status;
    std::string body_prefix;
  } cases[] = {
      {"a broken chunk of a pairing body", kPairHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400,
       "Failed to buffer the request body: "},
      {"a pairing body that ends early", kPairHead + "Content-Length: 40\r\n\r\n{\"auth_token\":", 400,
       "Failed to buffer the request body: "},
      {"a broken chunk of any body", "GET /api/health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, "Failed to buffer the request body: "},
      {"a coding other than chunked last", kPairHead + "Transfer-Encoding: gzip\r\n\r\n{}", 400, "Bad request: "},
      {"chunked, then another coding", kPairHead + "Transfer-Encoding: chunked, gzip\r\n\r\n{}", 400, "Bad request: "},
      {"a header too long", long_header, 431, "Request header fields too large"},
      {"two thousand headers", fmt::format("GET /api/health HTTP/1.1\r\nHost: x\r\n{}\r\n", many_headers), 431,
       "Request header fields too large"},
      {"a 64 KB target", long_target, 431, "Request header fields too large"},
      {"bare line feeds", "GET /api/health HTTP/1.1\nHost: x\n\n", 400, "Bad request: "},
      {"a bare line feed among headers", "GET /api/health HTTP/1.1\r\nHost: x\nX: y\r\n\r\n", 400, "Bad request: "},
      {"a body over the limit", long_body, 413,
       "Failed to buffer the request body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawOutcome outcome = send_raw(port(), c.bytes);
    EXPECT_FALSE(outcome.reset) << "the connection was reset";
    EXPECT_EQ(outcome.replies(), 1u) << outcome.raw.substr(0, 300);
    const ProxyHttpReply reply = outcome.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body_prefix)) << reply.body;
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  }
}

TEST_F(ProxyHttp, ABodyWhoseLengthWeCannotTrustIsNeverServedAsARequest) {
  // Behind a coding that is not chunked lies what looks like a second request.
  const std::string smuggled = fmt::format("GET /api/config HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n\r\n",
                                           token_);
  const RawOutcome outcome =
      send_raw(port(), fmt::format("POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   "Transfer-Encoding: gzip\r\n\r\n{}",
                                   smuggled));
  EXPECT_EQ(outcome.replies(), 1u) << outcome.raw;
  EXPECT_EQ(outcome.reply().status, 400u);
}

TEST_F(ProxyHttp, AnEmptyBearerTokenIsRefusedWithoutLookingAtTheQuery) {
  const ProxyHttpReply reply =
      proxy_get(port(), fmt::format("/api/agents?token={}", token_), "Authorization: Bearer \r\n");
  EXPECT_EQ(reply.status, 401u);
  EXPECT_EQ(proxy_get(port(), fmt::format("/api/agents?token={}", token_)).status, 200u);
}

TEST_F(ProxyHttp, HeadIsGetWithoutTheBodyAndA405NamesWhatIsAllowed) {
  const std::string auth = fmt::format("Authorization: Bearer {}\r\n", token_);
  const ProxyHttpReply get = proxy_get(port(), "/api/health");
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    std::string allow;
  } cases[] = {
      {"HEAD health", "HEAD /api/health HTTP/1.1\r\nHost: x\r\n", 200, ""},
      {"HEAD agents", "HEAD /api/agents HTTP/1.1\r\nHost: x\r\n" + auth, 200, ""},
      {"PUT health", "PUT /api/health HTTP/1.1\r\nHost: x\r\n", 405, "GET, HEAD"},
      {"GET pair", "GET /api/pair HTTP/1.1\r\nHost: x\r\n", 405, "POST"},
      {"DELETE config", "DELETE /api/config HTTP/1.1\r\nHost: x\r\n" + auth, 405, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawOutcome outcome = send_raw(port(), c.head + "\r\n");
    const ProxyHttpReply reply = outcome.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("allow"), c.allow);
    if (c.head.starts_with("HEAD")) {
      EXPECT_EQ(reply.body, "") << "no body after the head";
      EXPECT_NE(reply.header("content-length"), "0");
    }
  }
  EXPECT_EQ(send_raw(port(), "HEAD /api/health HTTP/1.1\r\nHost: x\r\n\r\n").reply().header("content-length"),
            std::to_string(get.body.size()));
}

TEST_F(ProxyHttp, AKeptAliveConnectionServesRequestAfterRequest) {
  const RawOutcome outcome = send_raw(port(), "HEAD /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                                              "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
                                              "OPTIONS /api/agents HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(outcome.replies(), 3u) << outcome.raw;
  EXPECT_FALSE(outcome.reset);
}

TEST_F(ProxyHttp, AConnectionThatHoldsBackItsRequestIsEndedInTime) {
  using namespace std::chrono_literals;
  timing().proxy_head_limit = 300ms;
  timing().proxy_keep_alive_idle = 300ms;
  // Bodies get their time by their length, far less than the most they may get.
  timing().proxy_body_base = 300ms;
  timing().proxy_body_per_64k = 100ms;
  timing().proxy_chunk_stall = 300ms;
  timing().proxy_limit_check = 50ms;
  struct Case {
    const char* name;
    std::string head;
    std::string drip;
  } cases[] = {
      {"nothing sent", "", ""},
      {"a head sent a byte at a time", "GET /api/health HTTP/1.1\r\n", "X-Slow: a\r\n"},
      {"kept alive after an answer", "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"a body that never ends", kPairHead + "Content-Length: 100000\r\n\r\n{", " "},
      {"a small body that stops", kPairHead + "Content-Length: 1000\r\n\r\n{", ""},
      {"a chunked body that stops", kPairHead + "Transfer-Encoding: chunked\r\n\r\n400\r\n{", ""},
      {"a chunked body that trickles", kPairHead + "Transfer-Encoding: chunked\r\n\r\n4000\r\n{", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ended_within(port(), c.head, c.drip, 5s));
  }
  // A device that is quick enough is served as before.
  EXPECT_EQ(proxy_get(port(), "/api/health").status, 200u);
}

// A body that keeps coming is taken while it comes within the body limit;
// a chunked one gets no more time than a body of declared length: a trickle
// just fast enough would otherwise hold the connection for hours.
TEST_F(ProxyHttp, ABodyThatKeepsComingIsTakenWithinTheBodyLimit) {
  using namespace std::chrono_literals;
  timing().proxy_body_base = 300ms;
  timing().proxy_body_per_64k = 1000ms;
  timing().proxy_chunk_stall = 1000ms;
  timing().proxy_body_limit = 2500ms;
  timing().proxy_limit_check = 50ms;
  const std::string pair = kPairHead + "Connection: close\r\n";
  // Ten 64 KiB pieces of a JSON object, a tenth of a second apart.
  std::vector<std::string> declared(10, std::string(65536, ' '));
  declared.front() = "{}" + std::string(65534, ' ');
  // 2 KiB chunks a tenth of a second apart, each well within the stall limit.
  const auto chunked = [](int count) {
    std::vector<std::string> pieces = {"1\r\n{\r\n"};
    for (int i = 0; i < count; ++i) pieces.push_back(fmt::format("800\r\n{}\r\n", std::string(2048, ' ')));
    pieces.push_back("1\r\n}\r\n0\r\n\r\n");
    return pieces;
  };
  struct Case {
    const char* name;
    std::string head;
    std::vector<std::string> pieces;
    // 401: read whole (the pairing without an auth token); 0: ended unanswered.
    unsigned status;
  } cases[] = {
      {"a long body given time by its length", pair + "Content-Length: 655360\r\n\r\n", declared, 401},
      {"a chunked body in within the limit", pair + "Transfer-Encoding: chunked\r\n\r\n", chunked(10), 401},
      {"a chunked body still coming past the limit", pair + "Transfer-Encoding: chunked\r\n\r\n", chunked(40), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paced_exchange(port(), c.head, c.pieces, 100ms).status, c.status);
  }
}

TEST_F(ProxyHttp, AnAcceptThatFailsForWantOfDescriptorsIsTriedAgain) {
  using namespace std::chrono_literals;
  timing().proxy_accept_retry = 20ms;
  timing().proxy_accept_retry_max = 100ms;
  // Its start-up log line written and closed: no descriptor of that is let go
  // below the limit set next.
  ASSERT_EQ(server_->wait_listening(), std::nullopt);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // No descriptor above the lowest free one: the server's accept fails.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // A descriptor another thread lets go meanwhile is taken up at once, so
  // that no accept slips into the gap.
  std::vector<int> gap_fillers;
  gap_fillers.reserve(64);
  const auto fill_gaps = [&] {
    for (int fd; gap_fillers.size() < gap_fillers.capacity() && (fd = ::dup(client)) >= 0;) gap_fillers.push_back(fd);
  };
  sockaddr_in addr = loopback(port());
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Until the accept has failed, and failed again after its pause.
  bool retried = false;
  for (const auto until = std::chrono::steady_clock::now() + 10s; !retried && std::chrono::steady_clock::now() < until;) {
    fill_gaps();
    retried = server_->failed_accepts() >= 2;
    if (!retried) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : gap_fillers) ::close(fd);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(retried) << "the accept never failed twice";
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string raw = receive_all(client);
  ::close(client);
  EXPECT_EQ(parse_reply(raw).status, 200u) << raw;
  EXPECT_EQ(proxy_get(port(), "/api/health").status, 200u);
}

}  // namespace
}  // namespace mossling::test
