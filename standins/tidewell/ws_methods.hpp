#pragma once
// The methods a connected client may call, by name.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tidewell_standin {

class WsHub;

struct MethodResult {
  bool ok = true;
  nlohmann::json payload;
  std::string error;
  std::string code;              // "INVALID_REQUEST", "UNAVAILABLE", ...
  std::function<void()> after;   // runs once the answer is queued (starts a run)

  static MethodResult success(nlohmann::json payload) { return {true, std::move(payload), {}, {}, {}}; }
  static MethodResult failure(std::string message, std::string code) {
    return {false, nullptr, std::move(message), std::move(code), {}};
  }
};

// "unknown method: <name>" for anything this gateway does not serve.
MethodResult call_method(WsHub& hub, const std::string& conn_id, const std::string& method,
                         const nlohmann::json& params);

}  // namespace tidewell_standin
