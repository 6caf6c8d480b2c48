/*
 * Starts one io_context with a group of detached threads on the first call to io_context() or
 * io_worker_count(), and keeps them serving handlers until the process ends. Each thread stays
 * inside run_io_context, which callers can also use for a context of their own.
 */
#include "core/runtime_asio.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace mossling {
namespace {

struct AsioRuntime {
  boost::asio::io_context context;
  // Keeps run() from returning while no handler is pending; without it the workers would end as
  // soon as they started.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  // hardware_concurrency() may give 0 when unknown, which becomes 4 here; 16 stays 16.
  unsigned workers = std::max(4u, std::thread::hardware_concurrency());

  AsioRuntime() {
    for (unsigned i = 0; i < workers; ++i) std::thread([this] { run(); }).detach();
  }

  void run() { run_io_context(context, "async"); }
};

// Never destroyed: the workers are detached and run until the process ends.
AsioRuntime& runtime() {
  static AsioRuntime* instance = new AsioRuntime();
  return *instance;
}

}  // namespace

boost::asio::io_context& io_context() { return runtime().context; }

unsigned io_worker_count() { return runtime().workers; }

void run_io_context(boost::asio::io_context& context, const char* who) {
  for (;;) {
    // After a throw, run() may be entered again without restart().
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mossling: %s handler failed: %s\n", who, e.what());
    } catch (...) {
      std::fprintf(stderr, "mossling: %s handler failed: task panicked\n", who);
    }
  }
}

}  // namespace mossling
