#pragma once
// The asynchronous runtime for network code: one io_context run by at least
// four worker threads, started on first use. Timers come from it. Only code
// that needs Asio includes this header.
#include <boost/asio/io_context.hpp>

namespace mossling {

boost::asio::io_context& io_context();

// How many threads run io_context() (at least 4).
unsigned io_worker_count();

// Runs `context` on the calling thread until it runs out of work. A handler
// that throws must not take the thread (or the process) down: the failure is
// printed as "mossling: {who} handler failed: …" and the run goes on.
void run_io_context(boost::asio::io_context& context, const char* who);

}  // namespace mossling
