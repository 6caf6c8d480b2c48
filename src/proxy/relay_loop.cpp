#include "proxy/relay_loop.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mossling {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// What epoll hands back: the client and its tag.
struct Watch {
  LoopClient* client;
  int tag;
};

class EpollLoop final : public RelayLoop {
 public:
  EpollLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::system_error(errno, std::system_category(), "relay loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
      throw std::system_error(errno, std::system_category(), "relay loop");
    }
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard guard(tasks_lock_);
      tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void adopt(const std::shared_ptr<LoopClient>& client) override { clients_[client.get()] = {client, {}}; }

  std::optional<std::string> watch(int fd, LoopClient* client, int tag) override {
    auto found = clients_.find(client);
    if (found == clients_.end()) return "not adopted";
    auto watch = std::make_unique<Watch>(Watch{client, tag});
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = watch.get();
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return errno_text(errno);
    found->second.watches.push_back(std::move(watch));
    return std::nullopt;
  }

  void set_deadline(LoopClient* client, Clock::time_point when) override {
    clear_deadline(client);
    deadlines_.emplace(when, client);
    deadline_of_[client] = when;
  }

  void drop(LoopClient* client) override {
    clear_deadline(client);
    auto found = clients_.find(client);
    if (found == clients_.end()) return;
    // Events of this round may still name it: it goes after the round.
    dropped_.push_back(std::move(found->second));
    clients_.erase(found);
  }

  void run() {
    epoll_event events[128];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 128, timeout_ms());
      for (int i = 0; i < n; ++i) {
        auto* watch = static_cast<Watch*>(events[i].data.ptr);
        if (!watch) {
          run_tasks();
        } else if (clients_.contains(watch->client)) {
          watch->client->on_ready(watch->tag, events[i].events);
        }
      }
      run_deadlines();
      dropped_.clear();
    }
  }

 private:
  struct Owned {
    std::shared_ptr<LoopClient> client;
    std::vector<std::unique_ptr<Watch>> watches;
  };

  void clear_deadline(LoopClient* client) {
    auto found = deadline_of_.find(client);
    if (found == deadline_of_.end()) return;
    deadlines_.erase({found->second, client});
    deadline_of_.erase(found);
  }

  int timeout_ms() const {
    if (deadlines_.empty()) return -1;
    const auto left = deadlines_.begin()->first - Clock::now();
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }

  void run_tasks() {
    std::uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard guard(tasks_lock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  void run_deadlines() {
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      LoopClient* client = deadlines_.begin()->second;
      clear_deadline(client);
      client->on_deadline();
    }
  }

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex tasks_lock_;
  std::vector<std::function<void()>> tasks_;
  std::unordered_map<LoopClient*, Owned> clients_;
  std::vector<Owned> dropped_;
  std::set<std::pair<Clock::time_point, LoopClient*>> deadlines_;
  std::map<LoopClient*, Clock::time_point> deadline_of_;
};

// Loops are never destroyed: their threads are detached and run until the
// process ends.
std::mutex start_lock;
std::vector<EpollLoop*> loops;
std::atomic<bool> started{false};
std::atomic<std::size_t> next{0};

void run_loop(EpollLoop* loop) {
  ::pthread_setname_np(::pthread_self(), "proxy-relay");
  for (;;) {
    try {
      loop->run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mossling: relay handler failed: %s\n", e.what());
    }
  }
}

}  // namespace

std::optional<std::string> start_relay_loops() {
  std::lock_guard guard(start_lock);
  if (started) return std::nullopt;
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  try {
    while (loops.size() < count) {
      auto loop = std::make_unique<EpollLoop>();
      std::thread(run_loop, loop.get()).detach();
      loops.push_back(loop.release());
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  started = true;
  return std::nullopt;
}

RelayLoop& next_relay_loop() { return *loops[next++ % loops.size()]; }

}  // namespace mossling
