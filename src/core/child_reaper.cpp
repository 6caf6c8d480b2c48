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

  bool add(pid_t pid, UniqueFd pidfd) {
    if (!epoll_.valid()) return false;
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &ev) != 0) return false;
    int fd = pidfd.get();
    children_.emplace(fd, Entry{pid, std::move(pidfd)});
    return true;
  }

 private:
  struct Entry {
    pid_t pid;
    UniqueFd pidfd;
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
    pid_t r;
    do {
      r = ::waitpid(it->second.pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;  // not yet (spurious wake-up)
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

void reap_in_background(pid_t pid, UniqueFd pidfd) {
  if (pidfd.valid() && reaper().add(pid, std::move(pidfd))) return;
  // No pidfd: a task blocks in waitpid on this one pid.
  spawn_task([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace mossling
