#pragma once
// The threads that move relayed WebSocket bytes: each runs an edge-triggered
// epoll loop of its own over the sockets of the relays it was given. A relay
// reads a socket only when the kernel said it had input and the last read
// filled the buffer, and writes straight from what it read, so a relayed
// message costs one read and one write a side and nothing else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mossling {

// What a loop serves: told when one of its sockets is ready and when its
// deadline has come. Called on the loop's thread only.
class LoopClient {
 public:
  virtual ~LoopClient() = default;
  virtual void on_ready(int tag, std::uint32_t events) = 0;
  virtual void on_deadline() = 0;
};

class RelayLoop {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~RelayLoop() = default;
  // Runs `task` on the loop's thread. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // The loop's thread only, from here on. Keeps `client` alive until drop().
  virtual void adopt(const std::shared_ptr<LoopClient>& client) = 0;
  // Watches `fd` for input, output and hang-up; on_ready gets `tag`. The
  // error text when the kernel refused.
  virtual std::optional<std::string> watch(int fd, LoopClient* client, int tag) = 0;
  // One deadline per client; a new one replaces the old.
  virtual void set_deadline(LoopClient* client, Clock::time_point when) = 0;
  // Forgets the client once the events in hand are dealt with. Its
  // descriptors must be closed by then.
  virtual void drop(LoopClient* client) = 0;
};

// Starts the loops, one per hardware thread, unless they run already; they
// run until the process ends. The error when they could not be started.
std::optional<std::string> start_relay_loops();

// The next loop, round robin. Only once start_relay_loops() succeeded.
RelayLoop& next_relay_loop();

}  // namespace mossling
