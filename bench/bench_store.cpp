/*
 * Keeps one temporary HOME in a function-local static, made on the first bench_home call and
 * removed when statics are destroyed at exit. write_store runs the generator as a child process,
 * waits for it and throws on failure, so a normal return means the generator reported success.
 */
#include "bench_store.hpp"

#include <stdlib.h>

#include <stdexcept>

#include "core/child_process.hpp"

namespace mossling::bench {
namespace {

namespace fs = std::filesystem;

struct TempHome {
  fs::path path;
  TempHome() {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "mossling-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("HOME", pattern.c_str(), 1);
    path = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const fs::path& bench_home() {
  static const TempHome home;
  return home.path;
}

void write_store(const fs::path& state_dir, const std::vector<std::string>& extra) {
  SpawnOptions o;
  o.argv = {TIDEWELL_FIXTURES_BIN, "--state-dir", state_dir.string(), "--seed", "11"};
  o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  o.stdout_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  Result<ExitStatus> status = child->wait();
  if (!status || !status->success()) throw std::runtime_error("tidewell-fixtures failed");
}

}  // namespace mossling::bench
