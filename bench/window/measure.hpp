#pragma once
// What the window benchmark's cases share: the environment of a program in a
// home of its own, and the memory of a program with every process under it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_process.hpp"

namespace mossling::window_bench {

// HOME and the XDG folders of a program run in `home`.
std::vector<std::pair<std::string, std::optional<std::string>>> env_for(const std::filesystem::path& home);

// A program the window bench launches: its name in the report, its command
// line and the home it runs in.
struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::filesystem::path home;
};

// Starts `program` in its home, its output dropped.
Result<ChildProcess> launch(const Program& program);

// Asks `child` to end as the session manager would (its exit sequence runs)
// and kills its group when it has not ended after 30 s.
void stop(ChildProcess& child);

// The memory of `root` and every process below it (the WebKit processes sit
// under sandbox helpers), in MiB: PSS, and the private part alone (USS), which
// other programs sharing the same libraries do not change.
struct Memory {
  double pss_mib = 0;
  double uss_mib = 0;
};
Memory memory_of(int root);
double pss_mib(int root);
// The same for the processes below `root` whose name (as /proc shows it,
// cut at 15 characters) is `name`: the page's web process, for one.
Memory memory_of_named(int root, std::string_view name);

// Whether the page's script compilers are off: JSC_useJIT=0 in the
// environment, which the program and its web processes keep.
bool page_compilers_off();

// The machine's load averages (1, 5 and 15 minutes), to print beside each figure.
std::string load_average();

double median(std::vector<double> values);
double least(const std::vector<double>& values);

}  // namespace mossling::window_bench
