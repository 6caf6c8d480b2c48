#pragma once
// The fixture of the WebSocket suites: a stand-in gateway on a free loopback
// port of a temporary HOME with its control routes on and ticks off, plus
// clients that connect as the interface does.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "ws_test_client.hpp"

namespace standin_test {

class WsGatewayTest : public ::testing::Test {
 protected:
  // `token` is gateway.auth.token (none: auth mode "none").
  void start(const Env& knobs = {}, std::optional<std::string> token = "tok-1");
  void restart();
  // Shows what the gateway printed when the test failed.
  void TearDown() override;

  // POST /__standin/<route>; the answer's JSON body (status in "status").
  json control(const std::string& route, const json& body = json::object());
  json frame_log();
  // A client that finished the handshake with the golden device and the shared token.
  std::unique_ptr<WsClient> connected(const std::optional<std::string>& origin = std::nullopt);
  // chat.history of a session through a fresh connection.
  json history(const std::string& key, int limit = 1000);

  fs::path state() const { return home_.path() / ".tidewell"; }

  TempDir home_;
  std::uint16_t port_ = 0;
  std::optional<std::string> token_;
  Env knobs_;
  std::unique_ptr<Child> child_;
  Device device_ = golden_device();
};

// Frames of one run as they came: every "chat" event until final/error/aborted.
std::vector<json> run_events(WsClient& client, const std::string& run_id,
                             std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace standin_test
