#pragma once
// What the proxy suites share: a plain HTTP/1.1 exchange with the proxy and
// a proxy server on a free port (the account service: support/account_standin.hpp).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "proxy/proxy_server.hpp"
#include "support/account_standin.hpp"
#include "support/app_test.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace mossling::test {

struct ProxyHttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Sends all of `bytes` on the socket `fd`, as far as the peer takes them.
void send_all(int fd, std::string_view bytes);

// The first reply in `raw` (status 0 when it holds no whole head).
ProxyHttpReply parse_reply(const std::string& raw);

// Sends `head_lines` (request line and headers, without the closing blank
// line) plus Connection: close and the body, and reads the whole answer.
ProxyHttpReply proxy_exchange(std::uint16_t port, const std::string& head_lines,
                              const std::string& body = "");
ProxyHttpReply proxy_get(std::uint16_t port, const std::string& target,
                         const std::string& extra_headers = "");

// A device's relay on /ws opened over a plain socket: the upgrade request
// with `token` (and `early`, sent in the same write). `fd` is the open
// connection when the answer was 101 (what came after it in `after`), else
// -1 and `reply` holds the refusal.
struct RawRelay {
  int fd = -1;
  ProxyHttpReply reply;
  std::string after;
};
RawRelay open_relay(std::uint16_t port, const std::string& token, const std::string& early = "");

// A text frame of up to 64 KiB as a device sends it (masked).
std::string client_text_frame(const std::string& text);
// The next text message the relay sends on `fd` (unmasked frames of up to
// 64 KiB), read after what `pending` already holds; nothing when the
// connection ended first.
std::optional<std::string> read_text_message(int fd, std::string& pending);
// Whether the peer ended the connection on `fd` within `limit`, reading
// (and dropping) whatever comes until then.
bool ended_within(int fd, std::chrono::milliseconds limit);

// Holds a port on all interfaces the way another program would, while it lives.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_;
};

// A program the application starts while the proxy serves; it runs until
// killed, holding whatever it inherited.
ChildProcess start_bystander();

// The sockets `pid` holds, one "socket:[inode]" per descriptor.
std::vector<std::string> sockets_held_by(pid_t pid);

// This process's descriptors above 2 that a program it execs would inherit,
// each as "<fd> -> <what it is>".
std::vector<std::string> inheritable_descriptors();

// A proxy server of its own on a free port, stopped at the end.
class ProxyServerTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::uint16_t port() const { return port_; }
  ProxyRouterState& router() { return *server_->router_state(); }
  // A token paired just now for a device of that name (none: unnamed).
  std::string pair_device(std::optional<std::string> name);

  std::uint16_t gateway_port_ = 0;
  std::uint16_t port_ = 0;
  std::shared_ptr<ProxyServerTask> server_;
};

}  // namespace mossling::test
