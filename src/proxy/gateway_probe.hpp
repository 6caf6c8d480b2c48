#pragma once
// The health route's question to the gateway, asked without holding a
// thread: GET /health on 127.0.0.1:<port>. Asio types: included only by the
// server's own files.
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/any_io_executor.hpp>

namespace mossling {

// `done` runs once on `executor`: true when a 2xx response head arrived
// within `limit` (connection included), false on anything else. A new
// connection every time; the response body is not read. Call it on
// `executor`: a refused connection is answered before it returns.
void probe_gateway_health(const boost::asio::any_io_executor& executor, std::uint16_t port,
                          std::chrono::milliseconds limit, std::function<void(bool)> done);

}  // namespace mossling
