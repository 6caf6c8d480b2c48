/*
 * Checks how bytes from a pipe become lines handed to a callback: first through read_text_lines on
 * a pipe the test fills itself, then through relay_child_output on a shell's stdout and stderr. In
 * both, the callback gathers the lines, and the reported count is checked beside them.
 */
#include "core/line_relay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  // A pipe holds only so much, so the 100'000-byte case could block a write made before reading
  // began; closing the write end lets the reading finish.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(fds[1], bytes).ok());
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  const std::size_t count = read_text_lines(read_end.get(), [&](std::string& l) { lines.push_back(l); });
  writer.join();
  // A skipped line is in neither number: "\xff\xfe binary\nafter\n" counts 1.
  EXPECT_EQ(count, lines.size());
  return lines;
}

// Lines as the scripts' output shows them: without their line end, past
// 64 KiB cut, and a binary line skipped.
TEST(LineRelay, LinesAreCleanedAndABadLineDoesNotStopTheRest) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"no final feed", {"no final feed"}},
      {"\xff\xfe binary\nafter\n", {"after"}},
      {"mid\rline\n\n", {"mid\rline", ""}},
      {"", {}},
      {std::string(100'000, 'l') + "\nshort", {std::string(65536, 'l') + "\u2026 (line cut at 64 KiB of 100000 bytes)", "short"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
}

TEST(LineRelay, BothPipesOfAChildAreRelayedToTheirEnd) {
  SpawnOptions o;
  // printf leaves "two" without a line feed, yet it counts, so stdout gives 2 lines.
  o.argv = {"/bin/sh", "-c", "echo one; echo warn >&2; printf 'two'"};
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // Guards both maps inside the callbacks; the checks after the relay read them unlocked, so no
  // callback may still run by then.
  std::mutex mutex;
  std::map<OutputPipe, std::vector<std::string>> lines;
  std::map<OutputPipe, std::size_t> counts;
  relay_child_output(
      *child,
      [&](OutputPipe pipe, std::string& line) {
        std::lock_guard lock(mutex);
        lines[pipe].push_back(line);
      },
      [&](OutputPipe pipe, std::size_t count) {
        std::lock_guard lock(mutex);
        counts[pipe] = count;
      });
  EXPECT_EQ(lines[OutputPipe::out], (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(lines[OutputPipe::err], (std::vector<std::string>{"warn"}));
  EXPECT_EQ(counts[OutputPipe::out], 2u);
  EXPECT_EQ(counts[OutputPipe::err], 1u);
  EXPECT_TRUE(child->wait().ok());
}

}  // namespace
}  // namespace mossling
