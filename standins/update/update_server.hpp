#pragma once
// The stand-in update service: a small HTTP server on 127.0.0.1 that answers
// each path with what the test set for it (a manifest, an artifact, a status)
// and records the paths asked for. Every answer closes its connection. One
// connection is served at a time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace update_standin {

struct Route {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // False: no Content-Length; the body ends when the connection closes.
  bool send_length = true;
  // Closes the connection after this many bytes of the body.
  std::optional<std::size_t> cut_after;
  // Sends the (non-empty) body again and again until the client leaves: an
  // answer that never ends (and has no Content-Length).
  bool endless = false;
  // Sends the body one byte at a time with this pause after each: a trickle.
  std::optional<std::chrono::milliseconds> trickle;
};

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and serves on a thread of
  // its own until destroyed.
  mossling::Result<void> start(std::uint16_t port = 0);
  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // What `path` (without the query) answers; unknown paths answer 404.
  void set_route(const std::string& path, Route route);
  // The paths asked for so far, oldest first.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace update_standin
