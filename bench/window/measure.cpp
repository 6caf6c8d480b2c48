/*
 * Starts and stops the programs under measurement and reads their memory and the machine's load
 * from /proc. A memory figure begins with process_tree, which finds the processes under a root;
 * memory_of_pids then sums their shares, after memory_of_named has narrowed the list by name where
 * asked. Nothing is cached, so each call walks /proc anew.
 */
#include "measure.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include <signal.h>

#include <fmt/format.h>

namespace mossling::window_bench {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::optional<std::string>>> env_for(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local/share").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()}};
}

Result<ChildProcess> launch(const Program& program) {
  SpawnOptions options;
  options.argv = program.argv;
  options.env = env_for(program.home);
  options.stdout_mode = Stdio::null;
  options.stderr_mode = Stdio::null;
  return ChildProcess::spawn(options);
}

void stop(ChildProcess& child) {
  (void)child.kill(SIGTERM);
  // A failed wait is handled like a timeout: the whole group is killed, then the child is waited
  // for.
  if (auto done = child.wait_for(std::chrono::seconds(30)); !done || !*done) {
    (void)child.kill_group(SIGKILL);
    (void)child.wait();
  }
}

namespace {

std::vector<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so the fields are counted
    // from the last one. In "12 (a) b) S 7", paren + 2 lands on the S, which %*c skips, and 7 is
    // read as the parent.
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    int ppid = 0;
    std::sscanf(line.c_str() + paren + 2, "%*c %d", &ppid);
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{root};
  // The list grows while it is walked, which brings in grandchildren and deeper; an index stays
  // valid when push_back reallocates, where an iterator would not.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (int child : children[out[i]]) out.push_back(child);
  }
  return out;
}

std::string process_name(int pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

// A process that has ended meanwhile, or whose file can't be read, adds nothing to the sums.
Memory memory_of_pids(const std::vector<int>& pids) {
  long pss_kib = 0;
  long uss_kib = 0;
  for (int pid : pids) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    while (std::getline(rollup, line)) {
      // The colon keeps out longer labels such as "Pss_Anon:"; the offset skips the label, and
      // atol passes over the blanks before the number.
      if (line.starts_with("Pss:")) pss_kib += std::atol(line.c_str() + 4);
      if (line.starts_with("Private_Clean:")) uss_kib += std::atol(line.c_str() + 14);
      if (line.starts_with("Private_Dirty:")) uss_kib += std::atol(line.c_str() + 14);
    }
  }
  return {static_cast<double>(pss_kib) / 1024.0, static_cast<double>(uss_kib) / 1024.0};
}

}  // namespace

Memory memory_of(int root) { return memory_of_pids(process_tree(root)); }

Memory memory_of_named(int root, std::string_view name) {
  std::vector<int> named;
  for (int pid : process_tree(root)) {
    if (process_name(pid) == name) named.push_back(pid);
  }
  return memory_of_pids(named);
}

double pss_mib(int root) { return memory_of(root).pss_mib; }

bool page_compilers_off() {
  const char* setting = std::getenv("JSC_useJIT");
  return setting != nullptr && (std::string(setting) == "0" || std::string(setting) == "false");
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return fmt::format("load {} {} {}", one, five, fifteen);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With an even count this is the upper of the two middle values, not their mean: 1, 2, 3, 4
  // gives 3.
  return values.empty() ? 0 : values[values.size() / 2];
}

double least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace mossling::window_bench
