#pragma once
// What the chat suites share: the real stand-in gateway as a child, a small
// scripted HTTP server that answers one way and records what it was sent, and
// the day's log messages by prefix. Free ports and the gateway's
// configuration file come from the shared test support.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "support/app_test.hpp"
#include "support/gateway_config.hpp"
#include "support/loopback.hpp"

namespace mossling::test {

// The log messages that begin with `prefix`.
std::vector<std::string> log_messages_starting(std::string_view prefix);

// The stand-in gateway (`tidewell gateway`) on `port`, with `knobs` in its
// environment; killed on destruction.
class StandinGateway {
 public:
  StandinGateway(std::uint16_t port, const std::map<std::string, std::string>& knobs = {});
  ~StandinGateway();
  StandinGateway(const StandinGateway&) = delete;
  StandinGateway& operator=(const StandinGateway&) = delete;

 private:
  std::unique_ptr<ChildProcess> child_;
};

// How the scripted server answers every request.
struct ScriptedResponse {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  std::vector<std::string> pieces;  // each sent as one HTTP chunk, flushed
  bool reset_at_end = false;        // reset the connection instead of ending the body
  bool close_before_head = false;   // read the request, then close without answering
  std::chrono::milliseconds piece_gap{0};
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(ScriptedResponse response);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Every request received so far, head and body as sent.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);

  ScriptedResponse response_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The value of header `name` (case-insensitive) in a raw request; "" when absent.
std::string header_value(const std::string& request, std::string_view name);
bool has_header(const std::string& request, std::string_view name);

}  // namespace mossling::test
