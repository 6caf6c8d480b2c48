/*
 * Plays one prepared HTTP response to every client that connects on a loopback port. A thread
 * accepts connections and answers them one after another: it reads the request, records it, then
 * sends the head and the body in chunks. The request list and the piece counter are shared with
 * the test's thread under the mutex. The response is set before the thread starts and is only read
 * after that.
 */
#include "support/scripted_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "support/loopback.hpp"

namespace mossling::test {
namespace {

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
    // otherwise end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower needs a value in the range of unsigned char, and a plain char may be negative.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(ScriptedResponse response) : response_(std::move(response)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("scripted server cannot listen");
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and the port is known; a client that connects earlier
  // waits in the backlog.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown wakes a blocked accept, and the socket is closed only after the thread has
  // stopped using it. A response under way is finished first; an endless one runs until its client
  // hangs up.
  thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedHttpServer::pieces_sent() const {
  std::lock_guard lock(mutex_);
  return pieces_sent_;
}

void ScriptedHttpServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    answer(fd);
  }
}

void ScriptedHttpServer::answer(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The request: head, then Content-Length bytes of body.
  std::string request;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  std::size_t want = std::string::npos;
  // The wanted size is unknown until the blank line arrives. With that at offset 60 and a
  // Content-Length of 5, it is 60 + 4 + 5 = 69 bytes.
  while (want == std::string::npos || request.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
      // The extra 2 keeps the line end of the last header, which header_value needs to see that
      // line.
      std::string length = header_value(request.substr(0, head_end + 2), "content-length");
      want = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
    }
  }
  {
    // Recorded before anything is sent, so a client that has its answer also finds its request in
    // the list.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (!response_.close_before_head) {
    // The head must end in a line break of its own, as another header follows directly.
    bool peer_there = send_all(fd, response_.interim + response_.head + "Transfer-Encoding: chunked\r\n\r\n");
    for (const std::string& piece : response_.pieces) {
      if (!peer_there) break;
      // A chunk of size zero would end the body early.
      if (piece.empty()) continue;
      // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as 1a.
      peer_there = send_all(fd, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece));
      if (peer_there) {
        std::lock_guard lock(mutex_);
        ++pieces_sent_;
      }
      if (response_.piece_gap.count() > 0) std::this_thread::sleep_for(response_.piece_gap);
    }
    if (peer_there && !response_.endless.empty()) {
      std::string block;
      while (block.size() < 64 * 1024) block += response_.endless;
      const std::string chunk = fmt::format("{:x}\r\n{}\r\n", block.size(), block);
      while (send_all(fd, chunk)) {
      }
    }
    if (response_.reset_at_end) {
      // Lingering for zero seconds makes close reset the connection, so the client sees an error
      // instead of a proper end.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
      send_all(fd, "0\r\n\r\n");
    }
  }
  ::close(fd);
}

std::string header_value(const std::string& request, std::string_view name) {
  const std::string wanted = lower(name) + ":";
  std::size_t pos = 0;
  while (pos < request.size()) {
    std::size_t end = request.find("\r\n", pos);
    // Stops at the blank line, so the body is not searched. A missing header and one with an empty
    // value both give ""; has_header tells them apart.
    if (end == std::string::npos || end == pos) break;
    std::string line = request.substr(pos, end - pos);
    if (lower(line).starts_with(wanted)) {
      std::string_view value(line);
      value.remove_prefix(wanted.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return "";
}

bool has_header(const std::string& request, std::string_view name) {
  // The leading line break ties the match to the start of a header line; the request must hold a
  // complete head.
  const std::string wanted = "\r\n" + lower(name) + ":";
  std::size_t head_end = request.find("\r\n\r\n");
  return lower(request.substr(0, head_end + 2)).find(wanted) != std::string::npos;
}

}  // namespace mossling::test
