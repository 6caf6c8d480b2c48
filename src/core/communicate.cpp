// ChildProcess::communicate: one thread, poll() over the pipes and the pidfd.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/child_process_state.hpp"
#include "core/os_error.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is there, counting it in `read`; closes the fd at end of file,
// on an error (the bytes read before an error are kept) and once `max` bytes
// were kept, unless `count_past_max` (then the rest is read and dropped until
// `max_counted` bytes were read).
void drain(UniqueFd& fd, std::string& out, std::uint64_t& read, std::size_t max, bool count_past_max,
           std::uint64_t max_counted) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      read += static_cast<std::uint64_t>(n);
      out.append(buf, std::min(static_cast<size_t>(n), max - std::min(max, out.size())));
      if (out.size() < max || (count_past_max && read < max_counted)) continue;
      fd.reset();
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
    return;
  }
}

// Writes what fits; closes the fd when all is written or the reader is gone.
void feed(UniqueFd& fd, std::string_view input, size_t& written) {
  while (written < input.size()) {
    ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;  // EPIPE (SIGPIPE is ignored) or another error: the child stopped reading
  }
  fd.reset();
}

// Milliseconds until the earliest of the deadlines (-1: none), rounded up.
int poll_timeout(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  std::optional<Clock::time_point> first = a;
  if (b && (!first || *b < *first)) first = b;
  if (!first) return -1;
  auto left = *first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

Result<ChildOutput> ChildProcess::communicate(CommunicateOptions options) {
  ChildOutput result;
  UniqueFd in = take_stdin(), out = take_stdout(), err = take_stderr();
  for (UniqueFd* fd : {&in, &out, &err})
    if (fd->valid()) set_nonblocking(fd->get());
  size_t written = 0;
  if (in.valid()) feed(in, options.input, written);

  auto grace = options.pipe_grace.value_or(timing().child_pipe_grace);
  const std::size_t max = options.max_output.value_or(std::numeric_limits<std::size_t>::max());
  std::optional<Clock::time_point> grace_end;
  for (;;) {
    if (!result.status) {
      auto st = try_wait();
      if (!st) return Err(st.error());
      if (*st) {
        result.status = *st;
        grace_end = Clock::now() + grace;
      }
    }
    bool pipes_open = in.valid() || out.valid() || err.valid();
    if (result.status && !pipes_open) break;
    auto now = Clock::now();
    if (grace_end && now >= *grace_end) break;  // something else holds the pipes: stop reading
    if (!result.status && options.deadline && now >= *options.deadline) break;

    pollfd fds[4];
    nfds_t n = 0;
    if (in.valid()) fds[n++] = {in.get(), POLLOUT, 0};
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    bool watch_exit = !result.status && pidfd() >= 0;
    if (watch_exit) fds[n++] = {pidfd(), POLLIN, 0};
    int timeout = poll_timeout(result.status ? std::nullopt : options.deadline, grace_end);
    if (!result.status && pidfd() < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) return Err(last_os_error_text());
    // Reading every open pipe after each wake-up is harmless: they are
    // non-blocking.
    if (in.valid()) feed(in, options.input, written);
    if (out.valid()) drain(out, result.out, result.out_read, max, options.count_past_max, options.max_counted);
    if (err.valid()) drain(err, result.err, result.err_read, max, options.count_past_max, options.max_counted);
  }
  // What the child wrote before the deadline (or the grace) ran out is in
  // the pipes still, also when the deadline had passed before the first look.
  if (out.valid()) drain(out, result.out, result.out_read, max, options.count_past_max, options.max_counted);
  if (err.valid()) drain(err, result.err, result.err_read, max, options.count_past_max, options.max_counted);
  return result;
}

}  // namespace mossling
