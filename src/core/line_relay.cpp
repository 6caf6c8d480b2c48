/*
 * Hands a child's two output pipes to callbacks line by line, each pipe on its own thread where
 * one can be started. The relay returns only after both pipes have ended and their threads are
 * joined. Until then the line callback can be running on both threads at once, so whatever it
 * shares between pipes needs its own locking.
 */
#include "core/line_relay.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/child_process.hpp"
#include "core/line_reader.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

namespace {

using LineFn = std::function<void(OutputPipe, std::string&)>;
using EndFn = std::function<void(OutputPipe, std::size_t)>;

void relay_pipe(OutputPipe pipe, const UniqueFd& fd, const LineFn& on_line, const EndFn& on_end) {
  const std::size_t count = read_text_lines(fd.get(), [&](std::string& line) { on_line(pipe, line); });
  if (on_end) on_end(pipe, count);
}

// A pipe relayed on a thread of its own; on the caller's when no thread can
// be had (the child is running and its output must be read).
std::optional<std::thread> start_relay(OutputPipe pipe, UniqueFd fd, const LineFn& on_line,
                                       const EndFn& on_end) {
  // Shared, so that the descriptor is still held here for the fallback when starting the thread
  // throws.
  auto shared_fd = std::make_shared<UniqueFd>(std::move(fd));
  try {
    // Captures by value: the thread works on its own copies of both callbacks.
    return std::thread([=] { relay_pipe(pipe, *shared_fd, on_line, on_end); });
  } catch (const std::system_error&) {
    relay_pipe(pipe, *shared_fd, on_line, on_end);
    return std::nullopt;
  }
}

}  // namespace

std::size_t read_text_lines(int fd, const std::function<void(std::string&)>& on_line) {
  LineReader reader(fd);
  std::size_t count = 0;
  for (std::string line; reader.next(line);) {
    // A skipped line is left out of the count too.
    if (!reader.utf8()) continue;
    ++count;
    on_line(line);
  }
  return count;
}

void relay_child_output(ChildProcess& child, const LineFn& on_line, const EndFn& on_end) {
  std::optional<std::thread> out = start_relay(OutputPipe::out, child.take_stdout(), on_line, on_end);
  std::optional<std::thread> err = start_relay(OutputPipe::err, child.take_stderr(), on_line, on_end);
  if (out) out->join();
  if (err) err->join();
}

}  // namespace mossling
