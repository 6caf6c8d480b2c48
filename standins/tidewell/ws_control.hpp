#pragma once
// The control routes under /__standin/ that tests use to drive a running
// gateway: options, scenarios, scripted runs, fixtures, closing and refusing
// connections, revoking device tokens and reading the frame log. They exist
// only with TIDEWELL_FAKE_CONTROL_ROUTES=1 and answer loopback clients only.
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "http_internal.hpp"

namespace tidewell_standin {

class WsHub;

inline constexpr std::string_view kControlPrefix = "/__standin/";

// Handles one control request; answers whether the connection may be reused.
bool serve_control(tcp::socket& sock, const Request& req, HttpContext& ctx);

// {"cron":{"jobs":[...],"runs":[...],"status":{...}},"usage":{...}}, also read
// at start from the file named by TIDEWELL_FAKE_WS_FIXTURES.
mossling::Result<void> load_ws_fixtures(WsHub& hub, const nlohmann::json& fixtures);

}  // namespace tidewell_standin
