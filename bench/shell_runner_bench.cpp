// What one command line costs: run_shell_with_timeout("true") (login zsh,
// two pipes, process group, deadline wait) against a bare posix_spawn of
// /bin/true and its waitpid, in the same run. The ratio of the two is the
// figure to watch; most of it is zsh's own start-up as a login shell.
// HOME is an empty temporary folder so that no personal start-up file of
// whoever runs the benchmark takes part.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/shell_runner.hpp"

extern char** environ;

namespace mossling {
namespace {

void use_empty_home() {
  static const bool done = [] {
    char pattern[] = "/tmp/mossling-bench-home-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) ::setenv("HOME", pattern, 1);
    return true;
  }();
  (void)done;
}

void BM_PosixSpawnTrue(benchmark::State& state) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_RunShellWithTimeoutTrue(benchmark::State& state) {
  use_empty_home();
  for (auto _ : state) {
    CommandResult r = run_shell_with_timeout("true", 30);
    if (r.exit_code != 0) {
      state.SkipWithError(r.output.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunShellWithTimeoutTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mossling
