// Reaps children whose ChildProcess was dropped before they ended, so they do
// not stay zombies. One thread waits on all of their pidfds with epoll.
#include <sys/epoll.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/child_process_state.hpp"
#include "core/runtime.hpp"

namespace mossling {
namespace {

class Reaper {
 public:
  Reaper() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_.valid()) std::thread([this] { run(); }).detach();
  }

  bool add(pid_t pid, UniqueFd pidfd, std::shared_ptr<ChildRegistry> registry) {
    if (!epoll_.valid()) return false;
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &ev) != 0) return false;
    int fd = pidfd.get();
    children_.emplace(fd, Entry{pid, std::move(pidfd), std::move(registry)});
    return true;
  }

 private:
  struct Entry {
    pid_t pid;
    UniqueFd pidfd;
    std::shared_ptr<ChildRegistry> registry;
  };

  void run() {
    epoll_event events[16];
    for (;;) {
      int n = ::epoll_wait(epoll_.get(), events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("mossling: child reaper");
        return;
      }
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) reap(events[i].data.fd);
    }
  }

  void reap(int fd) {
    auto it = children_.find(fd);
    if (it == children_.end()) return;
    int raw = 0;
    if (reap_now(it->second.pid, raw, it->second.registry) == 0) return;  // not yet (spurious wake-up)
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    children_.erase(it);
  }

  UniqueFd epoll_;
  std::mutex mutex_;
  std::map<int, Entry> children_;
};

Reaper& reaper() {
  static Reaper* instance = new Reaper();  // never destroyed: its thread is detached
  return *instance;
}

}  // namespace

pid_t reap_now(pid_t pid, int& raw, const std::shared_ptr<ChildRegistry>& registry) {
  pid_t r = 0;
  auto wait = [&] {
    do {
      r = ::waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
  };
  if (registry) {
    (void)registry->reap(pid, wait);
  } else {
    (void)wait();
  }
  return r;
}

void reap_in_background(pid_t pid, UniqueFd pidfd, std::shared_ptr<ChildRegistry> registry) {
  if (pidfd.valid() && reaper().add(pid, std::move(pidfd), registry)) return;
  // No pidfd: a task waits for this one pid to end (without reaping it, so
  // that the reap itself happens beside the registry's forgetting).
  spawn_task([pid, registry = std::move(registry)] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int raw = 0;
    (void)reap_now(pid, raw, registry);
  });
}

}  // namespace mossling
