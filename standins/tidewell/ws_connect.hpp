#pragma once
// The connect request of protocol 3: protocol range, params shape, the signed
// device identity, the shared credential or an issued device token, and the
// granted scopes. Each refusal has its own fixed message.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewell_standin {

class DeviceTokenStore;
struct GatewaySettings;

inline constexpr int kProtocolVersion = 3;

// The five scopes this gateway knows, in the order clients list them.
const std::vector<std::string>& known_scopes();

struct ConnectContext {
  const GatewaySettings& settings;
  DeviceTokenStore& tokens;
  std::string conn_id;
  // The nonce of the challenge sent on this socket, when one went out.
  std::optional<std::string> challenge_nonce;
  // The challenge knob says "none": an empty nonce needs no excuse.
  bool challenge_disabled = false;
};

struct ConnectOutcome {
  bool ok = false;
  std::string error;         // the refusal's message
  nlohmann::json payload;    // the success payload
  std::string device_id;     // of a valid device, else empty
  // The credential that passed: "device-token", "shared-token", "password", or
  // "open" when none is configured and no device token of this device was shown.
  std::string auth_path;
  std::vector<std::string> granted;
};

ConnectOutcome check_connect(const nlohmann::json& params, const ConnectContext& ctx);

}  // namespace tidewell_standin
