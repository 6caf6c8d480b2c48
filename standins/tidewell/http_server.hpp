#pragma once
// The gateway's HTTP interface on 127.0.0.1: /health and the streamed
// /v1/responses. Beast stays inside the .cpp files.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.hpp"

namespace tidewell_standin {

class GatewayLog;

class GatewayServer {
 public:
  GatewayServer(std::filesystem::path home, GatewayLog& log);
  ~GatewayServer();
  GatewayServer(const GatewayServer&) = delete;
  GatewayServer& operator=(const GatewayServer&) = delete;

  // Binds 127.0.0.1:<port>; the error "port <p> already in use" when taken.
  mossling::Result<void> bind(std::uint16_t port);
  std::uint16_t port() const;
  // Accepts connections until the process ends; one thread per connection.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell_standin
