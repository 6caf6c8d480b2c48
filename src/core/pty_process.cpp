#include "core/pty_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "core/child_process.hpp"
#include "core/child_process_state.hpp"
#include "core/os_error.hpp"
#include "core/timing.hpp"

extern char** environ;

namespace mossling {

namespace {

using Clock = std::chrono::steady_clock;

// The controller side (close-on-exec from the start, so no child started
// meanwhile by another thread inherits it) and the terminal side.
Result<std::pair<UniqueFd, UniqueFd>> open_terminal_pair() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return Err(last_os_error_text());
  char name[PATH_MAX];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return Err(last_os_error_text());
  UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal) return Err(last_os_error_text());
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  (void)::ioctl(terminal.get(), TIOCSWINSZ, &size);
  return std::pair{std::move(master), std::move(terminal)};
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void become_child(int terminal, char* const* argv) {
  ::setsid();
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
  ::close_range(3, ~0U, 0);
  // We ignore SIGPIPE and may block signals in this thread; the child starts clean.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

// Reads what is there without blocking; false once the terminal is closed
// on the child's side (EIO) or at end of file.
bool read_available(int fd, const std::function<void(std::string_view)>& on_output) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      on_output(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

int millis_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

Result<PtyProcess> PtyProcess::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err("no program to run");
  if (Result<void> checked = check_arguments(argv); !checked) return Err(checked.error());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Result<std::pair<UniqueFd, UniqueFd>> pair = open_terminal_pair();
  if (!pair) return Err(pair.error());
  auto& [master, terminal] = *pair;

  // It leads a session of its own: recorded, so that the quit ends it.
  std::shared_ptr<ChildRegistry> registry = current_child_registry();
  auto start = [&]() -> Result<pid_t> {
    pid_t pid = ::fork();
    if (pid < 0) return Err(last_os_error_text());
    if (pid == 0) become_child(terminal.get(), args.data());
    return pid;
  };
  Result<pid_t> started = registry ? registry->start(argv[0], AtQuit::end, true, start) : start();
  if (!started) return Err(started.error());
  const pid_t pid = *started;
  terminal.reset();
  int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return PtyProcess(pid, std::move(master), std::move(pidfd), std::move(registry));
}

PtyProcess::PtyProcess(PtyProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      master_(std::move(other.master_)),
      pidfd_(std::move(other.pidfd_)),
      registry_(std::move(other.registry_)) {}

PtyProcess::~PtyProcess() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  (void)reap();
}

Result<ExitStatus> PtyProcess::reap() {
  // Waited for without reaping; the reap itself forgets its group as it frees the pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return Err(last_os_error_text());
  }
  int raw = 0;
  if (reap_now(pid_, raw, registry_) < 0) return Err(last_os_error_text());
  pid_ = -1;
  return ExitStatus::from_wait_status(raw);
}

void PtyProcess::drain_after_exit(const std::function<void(std::string_view)>& on_output) {
  const Clock::time_point until = Clock::now() + timing().child_pipe_grace;
  pollfd p{master_.get(), POLLIN, 0};
  while (read_available(master_.get(), on_output)) {
    int left = millis_until(until);
    if (left == 0 || ::poll(&p, 1, left) == 0) break;
  }
  master_.reset();
}

Result<ExitStatus> PtyProcess::run_to_end(const std::function<void(std::string_view)>& on_output,
                                          const std::optional<Typing>& typing,
                                          std::optional<Clock::time_point> deadline) {
  Clock::time_point next_typing = Clock::now();
  bool terminal_open = true;
  for (;;) {
    if (deadline && Clock::now() >= *deadline && pid_ > 0) {
      // The child leads its own session: its group goes with it. Unreaped, its
      // id cannot name another process.
      if (::kill(-pid_, SIGKILL) != 0) (void)::kill(pid_, SIGKILL);
      (void)reap();
      drain_after_exit(on_output);
      return Err(std::string(kPtyTimedOut));
    }
    if (typing && Clock::now() >= next_typing) {
      // A full or closed terminal just misses this round.
      (void)!::write(master_.get(), typing->text.data(), typing->text.size());
      next_typing += typing->interval;
    }
    pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {terminal_open ? master_.get() : -1, POLLIN, 0}};
    int timeout = typing ? millis_until(next_typing) : -1;
    if (deadline) timeout = timeout < 0 ? millis_until(*deadline) : std::min(timeout, millis_until(*deadline));
    if (!pidfd_) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return Err(last_os_error_text());
    if (terminal_open && fds[1].revents != 0)
      terminal_open = read_available(master_.get(), on_output);

    bool exited = pidfd_ ? fds[0].revents != 0 : false;
    if (!pidfd_) {
      int raw = 0;
      pid_t got = reap_now(pid_, raw, registry_);
      if (got < 0 && errno != EINTR) return Err(last_os_error_text());
      if (got == pid_) {
        pid_ = -1;
        drain_after_exit(on_output);
        return ExitStatus::from_wait_status(raw);
      }
    }
    if (exited) {
      Result<ExitStatus> status = reap();
      drain_after_exit(on_output);
      return status;
    }
  }
}

}  // namespace mossling
