#include "desktop/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace mossling {

namespace {

// argv with standard input empty and both outputs piped.
Result<ChildProcess> spawn_captured(std::vector<std::string> argv, bool new_session) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.new_session = new_session;
  // A detached program is the user's (the viewer or browser an opener became): it outlives us.
  if (new_session) options.at_quit = AtQuit::leave;
  return ChildProcess::spawn(options);
}

template <class Run>
Run spawn_failure(std::string error) {
  Run run;
  run.outcome = Run::Outcome::spawn_failed;
  run.error = std::move(error);
  return run;
}

// Of a detached program's output, what the answer keeps; the rest is dropped.
constexpr std::size_t kKeptOutput = 64 * 1024;

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what the pipe holds now, keeping up to kKeptOutput bytes in `kept`;
// closes it at end of file or on an error.
void read_available(UniqueFd& fd, std::string& kept) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      kept.append(buf, std::min(static_cast<std::size_t>(n), kKeptOutput - std::min(kKeptOutput, kept.size())));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
    return;
  }
}

// Reads both pipes to their end on a thread of their own and drops the bytes.
void discard_in_background(UniqueFd out, UniqueFd err) {
  if (!out.valid() && !err.valid()) return;
  std::thread([out = std::move(out), err = std::move(err)]() mutable {
    std::string dropped;
    while (out.valid() || err.valid()) {
      pollfd fds[2];
      nfds_t n = 0;
      if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
      if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
      if (::poll(fds, n, -1) < 0 && errno != EINTR) return;
      for (UniqueFd* fd : {&out, &err}) {
        if (fd->valid()) read_available(*fd, dropped);
      }
      dropped.clear();
    }
  }).detach();
}

}  // namespace

ProgramRun run_program(std::vector<std::string> argv, std::optional<std::chrono::milliseconds> limit) {
  Result<ChildProcess> child = spawn_captured(std::move(argv), false);
  if (!child) return spawn_failure<ProgramRun>(child.error());
  ProgramRun run;
  CommunicateOptions wait;
  if (limit) wait.deadline = std::chrono::steady_clock::now() + *limit;
  // These programs answer a line or a title; one that never stops writing
  // meets a closed pipe here instead of filling the memory.
  wait.max_output = kMaxProgramOutput;
  Result<ChildOutput> output = child->communicate(std::move(wait));
  if (!output) {
    run.outcome = ProgramRun::Outcome::wait_failed;
    run.error = output.error();
    return run;
  }
  run.out = std::move(output->out);
  run.err = std::move(output->err);
  run.status = output->status;
  if (!run.status) {
    // The group id stays ours while its unreaped leader lives.
    if (!child->kill_group(SIGKILL)) (void)child->kill(SIGKILL);
    (void)child->wait();
    run.outcome = ProgramRun::Outcome::timed_out;
  }
  return run;
}

DetachedRun start_detached(std::vector<std::string> argv, std::chrono::milliseconds wait) {
  Result<ChildProcess> child = spawn_captured(std::move(argv), true);
  if (!child) return spawn_failure<DetachedRun>(child.error());
  DetachedRun run;
  UniqueFd out = child->take_stdout(), err = child->take_stderr();
  set_nonblocking(out.get());
  set_nonblocking(err.get());
  const auto deadline = std::chrono::steady_clock::now() + wait;
  run.outcome = DetachedRun::Outcome::still_running;
  for (;;) {
    Result<std::optional<ExitStatus>> status = child->try_wait();
    if (!status || *status) {
      if (status) run.status = **status;
      run.outcome = status ? DetachedRun::Outcome::exited : DetachedRun::Outcome::wait_failed;
      if (!status) run.error = status.error();
    }
    // What it wrote before it ended is in the pipes already.
    if (out.valid()) read_available(out, run.out);
    if (err.valid()) read_available(err, run.err);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (run.outcome != DetachedRun::Outcome::still_running || left <= std::chrono::steady_clock::duration::zero()) break;
    pollfd fds[3];
    nfds_t n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    if (child->pidfd() >= 0) fds[n++] = {child->pidfd(), POLLIN, 0};
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Without a pidfd the exit is noticed by looking again soon.
    const int timeout = static_cast<int>(std::min<long long>(ms, child->pidfd() >= 0 ? 60'000 : 10));
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
  }
  discard_in_background(std::move(out), std::move(err));
  return run;
}

int exit_code_or_minus_one(const ExitStatus& status) { return status.code().value_or(-1); }

}  // namespace mossling
