/*
 * Starts child processes with posix_spawn and lets several threads wait for and signal them. spawn
 * settles the environment first, since its PATH decides which program is found, then lines up the
 * stream, folder and descriptor actions and starts the child, through the registry if there is
 * one. Everything known about the child lives in a heap-allocated State whose mutex guards the
 * exit status: a child can be reaped only once, so the first result is cached for later callers. A
 * child dropped before its status is known goes to a background reaper.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/child_process_state.hpp"
#include "core/os_error.hpp"

extern char** environ;

namespace mossling {

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
// Children do not inherit this: setup_attributes resets it.
void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// A child ended by a signal has no exit code, so this is empty then and signal() has the number.
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return std::nullopt;
}

namespace {

// The child's environment as "NAME=value" texts.
std::vector<std::string> build_env(const SpawnOptions& o) {
  std::vector<std::string> env;
  if (!o.env_clear)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : o.env) {
    std::string prefix = name + "=";
    // The prefix includes "=", so setting HOME leaves HOMEPAGE alone. The inherited entry goes
    // even when there is no new value, which is how a variable is unset.
    std::erase_if(env, [&](const std::string& s) { return s.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

// The result points into env's own strings and is valid only while they are unchanged. "PATH="
// gives an empty value, not nullopt.
std::optional<std::string_view> find_env(const std::vector<std::string>& env,
                                         std::string_view name) {
  for (const auto& s : env)
    if (s.size() > name.size() && s[name.size()] == '=' && s.starts_with(name))
      return std::string_view(s).substr(name.size() + 1);
  return std::nullopt;
}

// execvp's search, done here so that the child's PATH decides.
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty()) return Err(os_error_text(ENOENT));
  // A name with a slash is not searched for or checked; if it cannot be run, the spawn itself
  // reports it.
  if (name.find('/') != std::string::npos) return name;
  std::string_view path = find_env(env, "PATH").value_or("/usr/bin:/bin");
  int err = ENOENT;
  for (;;) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // Remembered while the search goes on. With PATH "/a:/b", a tool in /a that may not be run
      // does not hide a good one in /b, but if /b has none the error is "Permission denied" rather
      // than "No such file".
      err = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Err(os_error_text(err));
}

}  // namespace

// The same search with this process's PATH. An unset PATH is left out of env, so that the search
// falls back to its default folders.
Result<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env;
  if (path != nullptr) env.push_back(std::string("PATH=") + path);
  return resolve_program(name, env);
}

namespace {

// Frees the action list on every early return of spawn; SpawnAttr does the same for the
// attributes.
struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// One standard stream of the child. For a pipe, `parent` gets our end.
int setup_stream(SpawnFileActions& fa, Stdio mode, int target, UniqueFd& parent,
                 UniqueFd& child) {
  if (mode == Stdio::inherit) return 0;
  if (mode == Stdio::null) {
    int flags = target == 0 ? O_RDONLY : O_WRONLY;
    return posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", flags, 0);
  }
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a child that another thread starts at this moment
  // cannot keep an end open across its exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  bool child_reads = target == 0;
  child.reset(child_reads ? fds[0] : fds[1]);
  parent.reset(child_reads ? fds[1] : fds[0]);
  // dup2 onto 0/1/2 clears close-on-exec on the copy only.
  return posix_spawn_file_actions_adddup2(&fa.actions, child.get(), target);
}

// The child starts with no signal blocked; it would otherwise inherit the mask of whichever thread
// called spawn.
int setup_attributes(SpawnAttr& sa, bool own_group, bool new_session) {
  sigset_t none;
  sigemptyset(&none);
  // Dispositions we ignore (SIGPIPE) would survive exec: reset them all.
  sigset_t defaults;
  sigemptyset(&defaults);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A session leader cannot change its group afterwards: one or the other.
  if (new_session)
    flags |= POSIX_SPAWN_SETSID;
  else if (own_group)
    flags |= POSIX_SPAWN_SETPGROUP;
  if (int e = posix_spawnattr_setsigmask(&sa.attr, &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(&sa.attr, &defaults)) return e;
  // Group 0 means a new group numbered like the child's pid, the number kill_group uses. A new
  // session gives the child such a group too.
  if (own_group && !new_session)
    if (int e = posix_spawnattr_setpgroup(&sa.attr, 0)) return e;
  return posix_spawnattr_setflags(&sa.attr, flags);
}

// A result of -1 is no error for spawn; wait_until then polls the status instead.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

// The child gets its arguments as C strings, so one holding a NUL would arrive cut short at it.
Result<void> check_arguments(const std::vector<std::string>& argv) {
  for (const std::string& a : argv)
    if (a.find('\0') != std::string::npos) return Err(std::string(kNulInArgument));
  return {};
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return Err("empty command line");
  if (Result<void> checked = check_arguments(o.argv); !checked) return Err(checked.error());
  std::vector<std::string> env = build_env(o);
  auto program = resolve_program(o.argv[0], env);
  if (!program) return Err(program.error());

  auto state = std::make_unique<State>();
  SpawnFileActions fa;
  // The child's pipe ends must stay open until posix_spawn has copied them and are closed when
  // spawn returns. If we kept the write end of its output, our reads would never see the end of
  // file.
  UniqueFd child_in, child_out, child_err;
  if (int e = setup_stream(fa, o.stdin_mode, 0, state->stdin_fd, child_in)) return Err(os_error_text(e));
  if (int e = setup_stream(fa, o.stdout_mode, 1, state->stdout_fd, child_out)) return Err(os_error_text(e));
  if (int e = setup_stream(fa, o.stderr_mode, 2, state->stderr_fd, child_err)) return Err(os_error_text(e));
  if (o.cwd)
    if (int e = posix_spawn_file_actions_addchdir_np(&fa.actions, o.cwd->c_str())) return Err(os_error_text(e));
  // Only 0-2 go along. A descriptor some library opened without close-on-exec
  // (a listening socket, say) would otherwise keep its port or connection
  // alive for as long as the child lives.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3)) return Err(os_error_text(e));
  SpawnAttr sa;
  if (int e = setup_attributes(sa, o.own_process_group, o.new_session)) return Err(os_error_text(e));

  std::vector<char*> argv, envp;
  // These are pointers into o.argv and env, so neither may change until posix_spawn returns. The
  // child sees argv[0] as the caller wrote it, while the file run is the resolved program.
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // glibc reports exec and chdir failures of the child here.
  auto start = [&]() -> Result<pid_t> {
    if (int e = ::posix_spawn(&state->pid, program->c_str(), &fa.actions, &sa.attr, argv.data(), envp.data()))
      return Err(os_error_text(e));
    return state->pid;
  };
  state->registry = current_child_registry();
  Result<pid_t> started = state->registry ? state->registry->start(o.argv[0], o.at_quit,
                                                                   o.own_process_group || o.new_session, start)
                                          : start();
  if (!started) return Err(started.error());
  state->pidfd.reset(open_pidfd(state->pid));
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The source is left without a State, which release_to_reaper accepts; it may then only be
// destroyed or assigned to, as the other methods use state_ unchecked.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is handed over before its State is replaced, or nobody would be left
    // to reap it.
    release_to_reaper();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_to_reaper(); }

// Neither kills the child nor waits for it. Once a status is cached the child has been reaped and
// there is nothing to hand over.
void ChildProcess::release_to_reaper() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->status) reap_in_background(state_->pid, std::move(state_->pidfd), state_->registry);
}

pid_t ChildProcess::pid() const { return state_->pid; }
int ChildProcess::pidfd() const { return state_->pidfd.get(); }

std::optional<ExitStatus> ChildProcess::cached_status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

// An error means the wait failed, an empty optional that the child still runs. The lock makes a
// second thread find the cached status instead of reaping again.
Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return state_->status;
  int raw = 0;
  const pid_t r = reap_now(state_->pid, raw, state_->registry);
  if (r < 0) return Err(last_os_error_text());
  if (r == 0) return std::optional<ExitStatus>();
  // The pidfd stays open until destruction: another thread may be polling it.
  state_->status = ExitStatus::from_wait_status(raw);
  return state_->status;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    // The status is looked at before the clock, so a deadline already past still gets one try.
    auto st = try_wait();
    if (!st || *st) return st;
    // With 0.3 ms left, the sum below is 1.299999 ms and is cut to 1, not 0; exactly 2 ms stays 2.
    auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return std::optional<ExitStatus>();
    // Round up so a wait never spins on a sub-millisecond remainder.
    auto left_ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
    // The cap keeps the value within an int; a longer wait goes round the loop again.
    int timeout = static_cast<int>(std::min<long long>(left_ms, 60'000));
    int fd = pidfd();
    if (fd < 0) {
      // Kernels without pidfd: poll the status.
      ::usleep(static_cast<useconds_t>(std::min(timeout, 10)) * 1000);
      continue;
    }
    // A pidfd becomes readable when its process ends. What poll returns is not relied on: after a
    // wake-up, a time-out or a signal, try_wait decides.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout) < 0 && errno != EINTR) return Err(last_os_error_text());
  }
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

Result<ExitStatus> ChildProcess::wait() {
  for (;;) {
    // An empty result only means that a day has passed, and the next round begins.
    auto st = wait_until(std::chrono::steady_clock::now() + std::chrono::hours(24));
    if (!st) return Err(st.error());
    if (*st) return **st;
  }
}

Result<void> ChildProcess::kill(int signal) {
  // Held across the check and the signal, so no try_wait can reap the child in between and free
  // its pid for another process. For a child already reaped this does nothing and succeeds.
  std::lock_guard lock(state_->mutex);
  if (state_->status) return {};
  if (::kill(state_->pid, signal) != 0) return Err(last_os_error_text());
  return {};
}

// A negative pid addresses the whole group, which exists only if the child was given its own group
// or session. The cached status is not consulted, because members of the group can outlive the
// child.
Result<void> ChildProcess::kill_group(int signal) {
  if (::kill(-state_->pid, signal) != 0) return Err(last_os_error_text());
  return {};
}

// The caller takes over our end of the pipe. A child that reads its input to the end waits until
// the taken stdin is closed.
UniqueFd ChildProcess::take_stdin() { return std::move(state_->stdin_fd); }
UniqueFd ChildProcess::take_stdout() { return std::move(state_->stdout_fd); }
UniqueFd ChildProcess::take_stderr() { return std::move(state_->stderr_fd); }

}  // namespace mossling
