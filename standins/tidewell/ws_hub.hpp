#pragma once
// The WebSocket side of the gateway: takes over upgraded connections from the
// HTTP server, keeps the live ones, broadcasts events to the authenticated
// ones, and owns what the protocol's methods work on (runs, cron jobs, usage
// fixtures, issued device tokens, the frame log).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "http_internal.hpp"
#include "ws_events.hpp"

namespace tidewell_standin {

class GatewayLog;
class DeviceTokenStore;
class RunEngine;
class CronStore;
class UsageFixtures;
class WsSession;

class WsHub {
 public:
  WsHub(std::filesystem::path home, GatewayLog& log);
  ~WsHub();
  WsHub(const WsHub&) = delete;
  WsHub& operator=(const WsHub&) = delete;

  // Called on the HTTP thread with an upgrade request: refuses it (origin,
  // refusal window) with a plain HTTP answer, or moves the socket into the hub.
  void take_over(tcp::socket& socket, Request request);

  // To every authenticated connection; each numbers the event itself.
  void broadcast(WsEvent event);
  // The same for a flood's batch of deltas; and the most bytes of such
  // batches that one connection has not written yet.
  void broadcast_pieces(const std::shared_ptr<const FloodBatch>& batch);
  std::size_t pending_flood_bytes();
  // Closes every connection with this code and reason; answers how many.
  int close_all(int code, const std::string& reason);
  // Upgrades are answered 503 for this long from now.
  void refuse_for(std::int64_t ms);

  const std::filesystem::path& home() const;
  std::filesystem::path state_dir() const;
  GatewayLog& log();
  FrameLog& frames();
  DeviceTokenStore& tokens();
  RunEngine& runs();
  CronStore& cron();
  UsageFixtures& usage();

  // For the connections themselves.
  void attach(const std::shared_ptr<WsSession>& session);
  void detach(const std::string& id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewell_standin
