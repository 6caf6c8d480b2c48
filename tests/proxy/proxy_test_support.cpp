/*
 * Plays the client side of the proxy over plain blocking sockets, so tests see the bytes of an
 * answer as they came. An exchange builds a request, sends it, reads until the reply is complete
 * or the connection ends, and hands the bytes to one parser. The relay helpers start with the same
 * parser and go on to WebSocket frames, with bytes read too early carried along by the caller.
 * Other helpers list descriptors through /proc, and the fixture runs a proxy on free ports and
 * ends it before the base class cleans up.
 */
#include "proxy/proxy_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "gateway/health_probe.hpp"
#include "proxy/proxy_routes.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // tests. The loop then stops quietly, because a server that refuses early may have left a
    // reply that is still to be read.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

ProxyHttpReply parse_reply(const std::string& raw) {
  ProxyHttpReply reply;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  // "HTTP/1.1 " takes 9 characters, so HTTP/1.1 404 has its digits at 9 to 11; stoul throws when
  // there are none.
  reply.status = static_cast<unsigned>(std::stoul(raw.substr(9, 3)));
  std::size_t pos = raw.find("\r\n") + 2;
  // A head without headers has its first line end at head_end, so pos starts at head_end + 2 and
  // the loop is skipped.
  while (pos < head_end) {
    const std::size_t end = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // emplace keeps the first of several headers with the same name.
    reply.headers.emplace(lower(line.substr(0, colon)), value);
    pos = end + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

namespace {

// Whether `raw` already holds a whole reply, so a kept-alive connection needs
// no idle wait: the head, then the body its Content-Length or chunking says
// (none for HEAD).
bool reply_complete(const std::string& raw, bool head_request) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const ProxyHttpReply reply = parse_reply(raw);
  if (head_request || reply.status < 200 || reply.status == 204 || reply.status == 304) return true;
  if (const auto length = reply.headers.find("content-length"); length != reply.headers.end()) {
    return reply.body.size() >= std::stoul(length->second);
  }
  if (const auto coding = reply.headers.find("transfer-encoding");
      coding != reply.headers.end() && lower(coding->second).find("chunked") != std::string::npos) {
    // The last chunk has size 0. The body is left chunked, sizes and line ends included.
    return reply.body.ends_with("0\r\n\r\n");
  }
  // With neither, the close alone marks the end, so the caller reads on.
  return false;
}

}  // namespace

ProxyHttpReply proxy_exchange(std::uint16_t port, const std::string& head_lines,
                              const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Status 0 tells a test that nothing accepted the connection.
    return {};
  }
  // The reply is read until it is whole or the server closes; the idle read
  // limit only guards against a server that stops mid-reply.
  timeval limit{.tv_sec = 8, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // head_lines must end in a line break of its own, as this header is joined straight on.
  std::string request = head_lines + "Connection: close\r\n";
  if (!body.empty()) request += fmt::format("Content-Length: {}\r\n", body.size());
  request += "\r\n" + body;
  send_all(fd, request);
  std::string raw;
  char buf[8192];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The end of the connection, an error and the 8 second limit all stop here; what came so far
    // is parsed, and without a whole head gives status 0.
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    if (reply_complete(raw, head_lines.starts_with("HEAD "))) break;
  }
  ::close(fd);
  return parse_reply(raw);
}

ProxyHttpReply proxy_get(std::uint16_t port, const std::string& target,
                         const std::string& extra_headers) {
  return proxy_exchange(port,
                        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}", target, extra_headers));
}

RawRelay open_relay(std::uint16_t port, const std::string& token, const std::string& early) {
  RawRelay relay;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return relay;
  }
  timeval limit{.tv_sec = 8, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  send_all(fd, fmt::format("GET /ws HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nConnection: Upgrade\r\n"
                           "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n{}",
                           token, early));
  std::string raw;
  char buf[8192];
  // A 101 counts as complete at the end of its head, whatever follows; frames that came in the
  // same read go to after.
  while (!reply_complete(raw, false)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  relay.reply = parse_reply(raw);
  if (relay.reply.status != 101) {
    ::close(fd);
    return relay;
  }
  // From here the caller owns the descriptor and has to close it.
  relay.fd = fd;
  relay.after = raw.substr(raw.find("\r\n\r\n") + 4);
  return relay;
}

std::string client_text_frame(const std::string& text) {
  // Up to 64 KiB: a length of one byte, or of two after 126.
  std::string frame = "\x81";
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    // 0xfe is the mask bit 0x80 with 126; then comes the length, high byte first: 300 gives 0x01
    // 0x2c.
    frame += {'\xfe', static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xff)};
  }
  const char mask[4] = {1, 2, 3, 4};
  frame.append(mask, 4);
  // Each byte is XORed with the mask byte at its position modulo 4, so 'H' (0x48) at position 0
  // goes out as 0x49.
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  return frame;
}

// Joins frames until one has its final bit set: 0x01 0x03 abc followed by 0x80 0x02 de gives
// abcde. Bytes past the message stay in pending, so pass the same string each time, first filled
// from the relay's after.
std::optional<std::string> read_text_message(int fd, std::string& pending) {
  char buf[8192];
  // A frame's head, payload length and whether it ends its message, once
  // that much is in.
  auto whole = [&](std::size_t& head, std::size_t& length, bool& last) {
    if (pending.size() < 2) return false;
    last = (static_cast<unsigned char>(pending[0]) & 0x80) != 0;
    length = static_cast<unsigned char>(pending[1]) & 0x7f;
    head = 2;
    if (length == 126) {
      if (pending.size() < 4) return false;
      length = static_cast<unsigned char>(pending[2]) << 8 | static_cast<unsigned char>(pending[3]);
      head = 4;
    }
    return pending.size() >= head + length;
  };
  std::string text;
  for (bool last = false; !last;) {
    std::size_t head = 0;
    std::size_t length = 0;
    while (!whole(head, length, last)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    text += pending.substr(head, length);
    pending.erase(0, head + length);
  }
  return text;
}

bool ended_within(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Short slices keep the overrun of the limit to about 50 ms.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // An error such as a reset counts as an end too; data alone does not.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

ChildProcess start_bystander() {
  SpawnOptions o;
  o.argv = {"sleep", "60"};
  // A standard stream of the test may itself be a socket; null streams keep it out of what
  // sockets_held_by finds.
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  return std::move(child).value();
}

std::vector<std::string> sockets_held_by(pid_t pid) {
  std::vector<std::string> sockets;
  std::error_code ec;
  // If the directory cannot be opened, the error goes to ec and the list is empty, the same as for
  // a process that holds no sockets.
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:")) sockets.push_back(target);
  }
  return sockets;
}

std::vector<std::string> inheritable_descriptors() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0)
      found.push_back(fmt::format("{} -> {}", fd, std::filesystem::read_symlink(entry.path(), ec).string()));
  }
  return found;
}

PortHolder::PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr = loopback(port);
  addr.sin_addr.s_addr = INADDR_ANY;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0) {
    // Noted rather than thrown: after a throw in the constructor the destructor would not run and
    // the descriptor would stay open.
    ADD_FAILURE() << "cannot hold the port";
  }
}

PortHolder::~PortHolder() { ::close(fd_); }

void ProxyServerTest::SetUp() {
  AppTest::SetUp();
  gateway_port_ = free_loopback_port();
  port_ = free_loopback_port();
  server_ = start_proxy(gateway_port_, port_, [](const std::string& error) {
    ADD_FAILURE() << "proxy server failed: " << error;
  });
  ASSERT_TRUE(eventually([this] { return loopback_port_accepts(port_, 200ms); }));
}

std::string ProxyServerTest::pair_device(std::optional<std::string> name) {
  std::string token = random_uuid_hex();
  std::unique_lock guard(router().tokens_lock);
  router().tokens.push_back({token, std::move(name), unix_seconds(now())});
  return token;
}

void ProxyServerTest::TearDown() {
  if (server_) {
    server_->abort();
    // Its relays and connections log as they end, which reads the
    // environment the sandbox is about to restore.
    eventually([this] { return server_->live_connections() == 0; });
  }
  AppTest::TearDown();
}

}  // namespace mossling::test
