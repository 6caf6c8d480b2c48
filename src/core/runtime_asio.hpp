#pragma once
// The asynchronous runtime for network code: one io_context run by at least
// four worker threads, started on first use. Timers come from it. Only code
// that needs Asio includes this header.
#include <boost/asio/io_context.hpp>

namespace mossling {

boost::asio::io_context& io_context();

// How many threads run io_context() (at least 4).
unsigned io_worker_count();

}  // namespace mossling
