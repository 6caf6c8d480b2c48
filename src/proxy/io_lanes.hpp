#pragma once
// The proxy server's threads: lanes of one io_context run by one thread
// each. A connection is given a lane when it is accepted and keeps it, its
// relay included, so its work never waits on a lock that other threads'
// connections take, and needs no strand of its own. Asio types: included
// only by the server's own files.
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

namespace mossling {

// Starts the lanes, as many as the machine has hardware threads, unless they
// run already; they run until the process ends. The error when they could
// not be started (out of descriptors or threads); a later call tries again.
std::optional<std::string> start_proxy_lanes();

// The next lane, round robin. Only once start_proxy_lanes() succeeded.
boost::asio::io_context& next_proxy_lane();

}  // namespace mossling
