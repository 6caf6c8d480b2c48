// The skill snapshot: the fixture folder packed as a gzip-compressed tar with
// one top-level folder, made afresh for each request so edits to the fixture
// show at once.
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "http_exchange.hpp"
#include "knobs.hpp"

namespace account_standin {
namespace {

Answer packed_folder(const std::filesystem::path& dir) {
  mossling::SpawnOptions options;
  options.argv = {"tar", "-czf", "-", "-C", dir.parent_path().string(), dir.filename().string()};
  options.stdin_mode = mossling::Stdio::null;
  options.stdout_mode = mossling::Stdio::pipe;
  options.stderr_mode = mossling::Stdio::pipe;
  auto child = mossling::ChildProcess::spawn(options);
  if (!child) return Answer::json(500, {{"error", child.error()}});
  auto output = child->communicate();
  if (!output || !output->status || !output->status->success()) {
    std::string why = output ? output->err : output.error();
    return Answer::json(500, {{"error", fmt::format("cannot pack the snapshot: {}", why)}});
  }
  return {200, std::move(output->out), "application/gzip"};
}

}  // namespace

Answer skills_snapshot(const Exchange& ex) {
  if (!ex.user()) return unauthorized();
  // ACCOUNT_FAKE_SNAPSHOT_MODE: "500", or "corrupt" (a body that is no archive).
  std::string mode = knob("ACCOUNT_FAKE_SNAPSHOT_MODE").value_or("");
  if (mode == "500") return Answer::json(500, {{"error", "Internal Server Error"}});
  if (mode == "corrupt") return {200, "this is not a gzip archive", "application/gzip"};
  // ACCOUNT_FAKE_SNAPSHOT_FILE: a ready archive served as it is (a test's
  // hand-made one, with members a packed folder cannot hold).
  if (std::optional<std::string> file = knob("ACCOUNT_FAKE_SNAPSHOT_FILE")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return Answer::json(500, {{"error", fmt::format("no snapshot file at {}", *file)}});
    return {200, std::string(std::istreambuf_iterator<char>(in), {}), "application/gzip"};
  }
  std::filesystem::path dir = knob("ACCOUNT_FAKE_SNAPSHOT_DIR").value_or(ex.settings.snapshot_dir.string());
  if (!std::filesystem::is_directory(dir))
    return Answer::json(500, {{"error", fmt::format("no snapshot folder at {}", dir.string())}});
  return packed_folder(dir);
}

}  // namespace account_standin
