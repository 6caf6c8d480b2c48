#pragma once
// A small HTTP server on a free loopback port that answers every request the
// same scripted way and records what it was sent; for clients of outside
// services and of the gateway that a test must see fail in chosen ways.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mossling::test {

// How the scripted server answers every request.
struct ScriptedResponse {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  std::vector<std::string> pieces;  // each sent as one HTTP chunk, flushed
  bool reset_at_end = false;        // reset the connection instead of ending the body
  bool close_before_head = false;   // read the request, then close without answering
  std::chrono::milliseconds piece_gap{0};  // the pause after each piece
  std::string interim;              // sent before the head (an informational answer)
  std::string endless;              // after the pieces: sent as chunks until the peer goes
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
  // The pieces sent so far, over every answer. An answer stops at the first
  // send that fails: its peer has gone.
  std::size_t pieces_sent() const;

 private:
  void serve();
  void answer(int fd);

  ScriptedResponse response_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::size_t pieces_sent_ = 0;
  std::thread thread_;
};

// The value of header `name` (case-insensitive) in a raw request; "" when absent.
std::string header_value(const std::string& request, std::string_view name);
bool has_header(const std::string& request, std::string_view name);

}  // namespace mossling::test
