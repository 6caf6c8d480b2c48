#include "proxy/io_lanes.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/runtime_asio.hpp"

namespace mossling {
namespace {

struct Lane {
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  // Made now, the lane's event descriptors with it: made by its first
  // connection instead, they could be wanted just when the process has no
  // descriptor left, and the accept would fail for that.
  boost::asio::ip::tcp::socket first_socket{context};

  void run() { run_io_context(context, "proxy"); }
};

// Lanes are never destroyed: their threads are detached and run until the
// process ends. One that was made but could not be started is let go as it
// is (it happens only when the process is out of descriptors or threads).
std::mutex start_lock;
std::vector<Lane*> lanes;  // complete once `started`
std::atomic<bool> started{false};
std::atomic<std::size_t> next{0};

}  // namespace

std::optional<std::string> start_proxy_lanes() {
  std::lock_guard guard(start_lock);
  if (started) return std::nullopt;
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  try {
    std::vector<Lane*> made;
    for (std::size_t i = lanes.size(); i < count; ++i) made.push_back(new Lane());
    for (Lane* lane : made) {
      std::thread([lane] {
        ::pthread_setname_np(::pthread_self(), "proxy-lane");
        lane->run();
      }).detach();
      // Counted as soon as it runs: a later attempt starts only the rest.
      lanes.push_back(lane);
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  started = true;
  return std::nullopt;
}

boost::asio::io_context& next_proxy_lane() { return lanes[next++ % lanes.size()]->context; }

}  // namespace mossling
