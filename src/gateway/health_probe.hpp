#pragma once
// Asking the gateway whether it is up: its /health endpoint over loopback
// HTTP, and plain TCP connection checks on its port. Beast stays in the .cpp.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

// GET `url` (http://<ip or name>:<port>/<path>, no credential) and answer the
// response's status code; the body is not read. Nothing when the URL is not
// of that form, on a transport failure, or when `timeout` (connection
// included) ran out.
std::optional<unsigned> http_get_status(std::string_view url, std::chrono::milliseconds timeout);

// Whether something accepts a TCP connection on 127.0.0.1:port within
// `timeout`. The connection is closed at once.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

// The gateway's base URL ("http://127.0.0.1:<port>", from read_gateway_config)
// when GET <base>/health answers 2xx within the probe's time limit; nothing
// when it does not, or when HOME or the configuration cannot be read. Logs
// the URL and the outcome under "tidewell-chat".
std::optional<std::string> gateway_health_base_url();

}  // namespace mossling
