/*
 * Runs a gateway process for a test and talks to it over loopback. start() picks the port, writes
 * the config and leaves the spawning to restart(). Port, token and knobs stay in the fixture, so a
 * later restart() brings the gateway up with the same settings. control() and frame_log() speak
 * plain HTTP to that port, connected() and history() speak WebSocket, and all four need start()
 * first.
 */
#include "ws_gateway_test.hpp"

#include <iostream>

namespace standin_test {

using namespace std::chrono_literals;

void WsGatewayTest::start(const Env& knobs, std::optional<std::string> token) {
  port_ = free_loopback_port();
  token_ = token;
  knobs_ = knobs;
  json cfg = {{"gateway", {{"port", port_}}}};
  if (token) cfg["gateway"]["auth"] = {{"token", *token}};
  write_file(home_.path() / ".tidewell" / "tidewell.json", cfg.dump(2));
  restart();
}

void WsGatewayTest::restart() {
  // The old child has to go first, because the new one listens on the same port.
  child_.reset();
  Env env = base_env(home_.path(), {{"TIDEWELL_FAKE_CONTROL_ROUTES", "1"}, {"TIDEWELL_FAKE_WS_TICK_MS", "0"}});
  // Applied last, so a test's knob overrides a default of the same name.
  for (const auto& [k, v] : knobs_) env[k] = v;
  child_ = std::make_unique<Child>(std::vector<std::string>{TIDEWELL_BIN, "gateway"}, env);
  ASSERT_TRUE(wait_for_port(port_, 5s)) << child_->output();
}

void WsGatewayTest::TearDown() {
  if (!HasFailure() || !child_) return;
  // The limit is zero so that a gateway that is still running does not hold up the report.
  auto status = child_->wait(std::chrono::milliseconds(0));
  std::cerr << "gateway output:\n" << child_->output() << "\n";
  if (status) std::cerr << "gateway ended with wait status " << *status << "\n";
}

json WsGatewayTest::control(const std::string& route, const json& body) {
  std::string text = body.dump();
  std::string req = "POST /__standin/" + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  HttpReply reply = parse_http(raw_http(port_, req).bytes);
  // Parses without exceptions: a reply that is not a JSON object is kept as text under "body". The
  // HTTP status then replaces any "status" field of the reply.
  json out = json::parse(reply.body, nullptr, false);
  if (!out.is_object()) out = {{"body", reply.body}};
  out["status"] = reply.status;
  return out;
}

json WsGatewayTest::frame_log() {
  HttpReply reply = parse_http(
      raw_http(port_, "GET /__standin/log HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").bytes);
  return json::parse(reply.body, nullptr, false)["entries"];
}

std::unique_ptr<WsClient> WsGatewayTest::connected(const std::optional<std::string>& origin) {
  auto client = std::make_unique<WsClient>(port_, origin);
  // token_ fills both the token and the password of ConnectOptions; when it is empty, neither is
  // sent.
  json res = handshake(*client, {&device_, token_, token_});
  EXPECT_EQ(res["ok"], true) << res.dump();
  return client;
}

json WsGatewayTest::history(const std::string& key, int limit) {
  auto client = connected();
  json res = client->request("chat.history", {{"sessionKey", key}, {"limit", limit}});
  EXPECT_EQ(res["ok"], true) << res.dump();
  return res["payload"];
}

// Frames of other kinds or other runs are consumed and lost. At the time limit or on a closed
// socket it returns what it has, so the last frame need not be a final one.
std::vector<json> run_events(WsClient& client, const std::string& run_id, std::chrono::milliseconds limit) {
  std::vector<json> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = client.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!frame) break;
    if (frame->value("event", "") != "chat" || (*frame)["payload"].value("runId", "") != run_id) continue;
    // Copied before the lookup of "message" below, which adds a null to a frame that has none.
    out.push_back(*frame);
    std::string state = (*frame)["payload"].value("state", "");
    const json& message = (*frame)["payload"]["message"];
    // A final whose content is an empty array does not end the run, but a final without a message
    // object does.
    bool intermediate = state == "final" && message.is_object() && message["content"] == json::array();
    if ((state == "final" && !intermediate) || state == "error" || state == "aborted") break;
  }
  return out;
}

}  // namespace standin_test
